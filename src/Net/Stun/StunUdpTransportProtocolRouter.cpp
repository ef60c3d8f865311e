/*
 * Shares one UDP transport between STUN protocols and readers of application data, by remote
 * endpoint and by what a datagram holds. Inbound, ReceiveCompletion picks the routes, tells STUN
 * from other data and gathers the resulting calls in a batch; data that no read waits for is
 * queued on its route until Read fetches it. Outbound, STUN messages, application data and
 * reclaims pass through one queue with one send in flight at a time. m_mutex guards the routes and
 * the queues, and send handlers are called without it. StartReceive decides from the routes
 * whether another receive is wanted.
 */
#include "Net/Stun/StunUdpTransportProtocolRouter.h"

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacket.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const boost::system::error_code Success(0, boost::system::system_category());
// What a reader gets when its buffer is shorter than the datagram, along with the bytes that did
// fit.
const boost::system::error_code MessageTooLong(EMSGSIZE, boost::system::system_category());

const boost::system::error_code& Aborted()
{
    static const boost::system::error_code aborted = boost::asio::error::operation_aborted;
    return aborted;
}

// Matches the key exactly: an empty key finds the any-remote route, never a keyed one. The pointer
// leads into the map and holds until that route is erased, so callers keep m_mutex while they use
// it.
template <typename Record>
Record* FindRoute(std::map<StunRouteKey, Record>& routes, const StunRouteKey& key)
{
    const auto found = routes.find(key);
    return found == routes.end() ? nullptr : &found->second;
}

// The route of the remote, else the any-remote route, else none.
template <typename Record>
Record* SelectRoute(std::map<StunRouteKey, Record>& routes, const StunEndPoint& remote)
{
    // A keyed route wins even when its STUN handler has expired; there is no second try with the
    // any-remote route.
    if (Record* route = FindRoute(routes, StunRouteKey(remote)))
        return route;
    return FindRoute(routes, StunRouteKey());
}

// The one endpoint that the keyed routes of both maps name, when they name exactly
// one: an error without a sender can then belong only to that remote.
template <typename First, typename Second>
boost::optional<StunEndPoint> OnlyKeyedRemote(const std::map<StunRouteKey, First>& first,
                                              const std::map<StunRouteKey, Second>& second)
{
    // Any-remote keys are skipped. A STUN route and a data route that both name A give A; one more
    // route that names B gives none.
    boost::optional<StunEndPoint> remote;
    bool several = false;
    const auto take = [&](const StunRouteKey& key) {
        if (!key)
            return;
        if (!remote)
            remote = *key;
        else if (*remote != *key)
            several = true;
    };
    for (const auto& route : first)
        take(route.first);
    for (const auto& route : second)
        take(route.first);
    return several ? boost::optional<StunEndPoint>() : remote;
}

} // namespace

// The router has to be owned by a shared_ptr, because GetSelf calls shared_from_this.
boost::shared_ptr<StunUdpTransportProtocolRouter>
StunUdpTransportProtocolRouter::Create(const IStunTransportProtocolPtr& transport)
{
    return boost::make_shared<StunUdpTransportProtocolRouter>(transport);
}

StunUdpTransportProtocolRouter::StunUdpTransportProtocolRouter(const IStunTransportProtocolPtr& transport)
    : StunTransportProtocolRouterBase(TAVRIN_SOURCE_LOCATION, transport)
    , m_droppedDatagrams(0)
{
}

StunUdpTransportProtocolRouter::~StunUdpTransportProtocolRouter()
{
    // Nobody can reach the router any more: a completion that arrives from now on
    // finds it gone and calls nothing, so what waits here is completed here.
    for (const QueuedSend& send : m_sendQueue)
    {
        // The front entry may still be in flight, and its handler is ended here like the others.
        // One that OnSendCompleted has already taken out is empty by now, so it is not called
        // twice.
        switch (send.kind)
        {
        case QueuedSend::Kind::Stun:
            // Posted to the io_service, so that the handler does not run inside the destructor.
            if (send.stunHandler)
                boost::asio::post(m_transport->GetIoService(),
                              boost::bind(send.stunHandler,
                                          boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                                                 StunFailureCode::TransportSendFailed,
                                                                                 Aborted()),
                                          std::size_t(0)));
            break;
        case QueuedSend::Kind::ApplicationData:
            Post(send.dataHandler, Aborted(), 0);
            break;
        case QueuedSend::Kind::Reclaim:
            // Its owner wants the socket to outlive the transport.
            m_transport->Reclaim(send.reclaimHandler);
            break;
        }
    }
    for (const auto& route : m_applicationDataRoutes)
        if (route.second.pendingReceive)
            Post(route.second.pendingReceive->handler, Aborted(), 0);
}

// Counts what Enqueue turned away from a full route, receive errors as well as datagrams. A
// datagram that matches no route is not counted.
std::uint64_t StunUdpTransportProtocolRouter::GetDroppedDatagramCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_droppedDatagrams;
}

StunAddressFamily StunUdpTransportProtocolRouter::GetAddressFamilyImpl()
{
    return m_transport->GetAddressFamily();
}

StunEndPoint StunUdpTransportProtocolRouter::GetLocalEndPointImpl()
{
    return m_transport->GetLocalEndPoint();
}

std::string StunUdpTransportProtocolRouter::GetDescriptionImpl()
{
    return m_transport->GetDescription();
}

std::size_t StunUdpTransportProtocolRouter::GetMaxMessageSizeImpl()
{
    return m_transport->GetMaxMessageSize();
}

bool StunUdpTransportProtocolRouter::HasStunRouteImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    // A route whose handler has expired still counts until it is removed.
    return m_stunRoutes.count(key) != 0;
}

void StunUdpTransportProtocolRouter::AddStunRouteImpl(const StunRouteKey& key,
                                                      const boost::weak_ptr<IStunProtocol>& handler,
                                                      bool requireFingerprint)
{
    Threading::ScopedLock lock(m_mutex);
    // A route already present under this key stays as it is, handler and fingerprint rule
    // included. Adding a route does not arm a receive.
    m_stunRoutes.emplace(key, StunRouteRecord{handler, requireFingerprint});
}

void StunUdpTransportProtocolRouter::RemoveStunRouteImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    m_stunRoutes.erase(key);
}

void StunUdpTransportProtocolRouter::StartImpl()
{
    Threading::ScopedLock lock(m_mutex);
    StartReceive();
}

void StunUdpTransportProtocolRouter::AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes,
                                                              const StunEndPoint& remote,
                                                              const StunTransportSendCompletion& handler)
{
    // STUN and application data share the queue, so they reach the transport in the order of the
    // calls.
    QueueSend(QueuedSend{QueuedSend::Kind::Stun, bytes, remote, handler, StunIoCompletion(),
                         StunTransportReclaimCompletion()});
}

bool StunUdpTransportProtocolRouter::HasApplicationDataRouteImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    return m_applicationDataRoutes.count(key) != 0;
}

void StunUdpTransportProtocolRouter::AddApplicationDataRouteImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    m_applicationDataRoutes.emplace(key, ApplicationDataRouteRecord());
}

void StunUdpTransportProtocolRouter::RemoveApplicationDataRouteImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    const auto found = m_applicationDataRoutes.find(key);
    if (found == m_applicationDataRoutes.end())
        return;
    if (found->second.pendingReceive)
        Post(found->second.pendingReceive->handler, Aborted(), 0);
    // Datagrams still queued on the route are discarded with it.
    m_applicationDataRoutes.erase(found);
}

void StunUdpTransportProtocolRouter::CancelApplicationDataReadImpl(const StunRouteKey& key)
{
    Threading::ScopedLock lock(m_mutex);
    ApplicationDataRouteRecord* route = FindRoute(m_applicationDataRoutes, key);
    if (route == nullptr || !route->pendingReceive)
        return;
    // Ends only the parked read; the route stays and goes on collecting datagrams for the next
    // one.
    Post(route->pendingReceive->handler, Aborted(), 0);
    route->pendingReceive.reset();
}

void StunUdpTransportProtocolRouter::AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer,
                                                          UdpEndPoint* sender, const StunIoCompletion& handler)
{
    // The empty key reads from the any-remote route. Datagrams from a remote that has a keyed data
    // route go to that route and do not show up here.
    Read(StunRouteKey(), buffer, sender, handler);
}

void StunUdpTransportProtocolRouter::AsyncSendToImpl(const Utility::ConstBufferDescriptor& bytes,
                                                     const UdpEndPoint& remote, const StunIoCompletion& handler)
{
    QueueSend(QueuedSend{QueuedSend::Kind::ApplicationData, bytes, StunEndPoint(remote),
                         StunTransportSendCompletion(), handler, StunTransportReclaimCompletion()});
}

void StunUdpTransportProtocolRouter::AsyncReceiveImpl(const StunEndPoint& remote,
                                                      const Utility::MutableBufferDescriptor& buffer,
                                                      const StunIoCompletion& handler)
{
    Read(StunRouteKey(remote), buffer, nullptr, handler);
}

void StunUdpTransportProtocolRouter::AsyncSendImpl(const StunEndPoint& remote,
                                                   const Utility::ConstBufferDescriptor& bytes,
                                                   const StunIoCompletion& handler)
{
    // On the wire as a UDP endpoint, whatever protocol the caller named.
    QueueSend(QueuedSend{QueuedSend::Kind::ApplicationData, bytes, StunEndPoint(remote.ToUdpEndpoint()),
                         StunTransportSendCompletion(), handler, StunTransportReclaimCompletion()});
}

void StunUdpTransportProtocolRouter::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_transport->Close();
}

void StunUdpTransportProtocolRouter::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_transport->Abort();
}

void StunUdpTransportProtocolRouter::ReclaimImpl(const StunTransportReclaimCompletion& handler)
{
    // Queued behind the sends, so that the transport is reclaimed only after those ahead have
    // completed. A null handler becomes one that does nothing, which keeps it callable.
    QueueSend(QueuedSend{QueuedSend::Kind::Reclaim, Utility::ConstBufferDescriptor(), StunEndPoint(),
                         StunTransportSendCompletion(), StunIoCompletion(),
                         handler ? handler : StunTransportReclaimCompletion([] {})});
}

// Arms a receive when a read is parked or a STUN handler is still alive. It takes no lock itself,
// so m_mutex must be held by the caller.
void StunUdpTransportProtocolRouter::StartReceive()
{
    if (m_receiving)
        return;
    // A full route whose reader is not expected back does not hold up the socket: Enqueue drops
    // its datagrams and the other routes go on receiving.
    bool reading = false;
    for (const auto& route : m_applicationDataRoutes)
    {
        // A full route whose reader comes back soon: the socket's buffer holds what
        // follows until it has taken one.
        if (route.second.readerBusy && route.second.receivedDatagrams.size() >= MaxQueuedDatagrams)
            return;
        reading = reading || route.second.pendingReceive;
    }
    bool stunLive = false;
    // After a transport failure live STUN handlers no longer keep the socket receiving, otherwise
    // a broken socket would be armed again and again.
    if (!reading && !m_receiveError)
        for (const auto& route : m_stunRoutes)
            if (!route.second.handler.expired())
            {
                stunLive = true;
                break;
            }
    // With nobody to serve, datagrams wait in the socket's own buffer.
    if (!reading && !stunLive)
        return;
    ArmReceive();
}

boost::shared_ptr<StunTransportProtocolRouterBase> StunUdpTransportProtocolRouter::GetSelf()
{
    return shared_from_this();
}

void StunUdpTransportProtocolRouter::ArmAfterBatch()
{
    StartReceive();
}

void StunUdpTransportProtocolRouter::ReceiveCompletion(const StunTransportErrorPtr& error, StunPacketType type,
                                                       const StunEndPoint& local,
                                                       const boost::optional<StunTransportId>& transportId,
                                                       Utility::ConstBufferDescriptor buffer, std::size_t offset,
                                                       std::size_t length)
{
    Threading::ScopedLock lock(m_mutex);
    Batch batch = TakeBatch();
    // The call holds a strong pointer, so the protocol lives until it has run even if its route is
    // removed in between. An expired handler is passed over.
    const auto tellStunRoute = [&](const StunRouteRecord& route, const boost::optional<StunTransportId>& id) {
        if (const boost::shared_ptr<IStunProtocol> protocol = route.handler.lock())
            batch.AddCall([protocol, error, local, id] { protocol->OnTransportError(error, local, id); });
    };

    // Transport scope reaches every route and is remembered, Remote scope reaches the routes of
    // one remote, and Message scope reaches none.
    if (error && error->scope == StunTransportErrorScope::Transport)
    {
        // The first failure is kept; Read reports it to later readers once their backlog is used
        // up.
        if (!m_receiveError)
            m_receiveError = error;
        for (const auto& route : m_stunRoutes)
            tellStunRoute(route.second, transportId);
        for (auto& route : m_applicationDataRoutes)
            DeliverError(route.second, error->cause, transportId, batch);
    }
    else if (!error || error->scope == StunTransportErrorScope::Remote)
    {
        // Filled only when the routes imply the sender: a datagram copies no id.
        boost::optional<StunTransportId> impliedId;
        StunRouteRecord* stunRoute = nullptr;
        ApplicationDataRouteRecord* dataRoute = nullptr;
        if (transportId)
        {
            stunRoute = SelectRoute(m_stunRoutes, transportId->remote);
            dataRoute = SelectRoute(m_applicationDataRoutes, transportId->remote);
        }
        else if (const boost::optional<StunEndPoint> remote = OnlyKeyedRemote(m_stunRoutes, m_applicationDataRoutes))
        {
            // Exact lookups here, unlike above: the remote is only inferred, so an any-remote
            // route is not told. With a STUN route for A and an any-remote data route, an error
            // without a sender goes to the STUN route alone.
            impliedId = StunTransportId(local, *remote);
            stunRoute = FindRoute(m_stunRoutes, StunRouteKey(remote));
            dataRoute = FindRoute(m_applicationDataRoutes, StunRouteKey(remote));
        }

        // Set whenever either route pointer is non-null, which the dereferences below rely on.
        const boost::optional<StunTransportId>& effectiveId = impliedId ? impliedId : transportId;
        if (error)
        {
            if (stunRoute != nullptr)
                tellStunRoute(*stunRoute, effectiveId);
            if (dataRoute != nullptr)
                DeliverError(*dataRoute, error->cause, effectiveId, batch);
        }
        else if (stunRoute != nullptr || dataRoute != nullptr)
        {
            // What the STUN route gets is the message alone, as far as the check
            // read it: bytes after it are never taken as part of it.
            std::size_t stunLength = type == StunPacketType::Stun ? length : 0;
            if (type == StunPacketType::Unclassified)
            {
                // The check yields the length of the message, or 0 when it is not STUN. If it
                // reads 28 of 32 bytes, the STUN route gets 28 and the last 4 are left out.
                stunLength = IsStunPacket(buffer, offset, length, stunRoute != nullptr && stunRoute->requireFingerprint);
                type = stunLength != 0 ? StunPacketType::Stun : StunPacketType::ApplicationData;
            }
            // A datagram taken for STUN is never offered to the data route, even when there is no
            // STUN route for it.
            if (type == StunPacketType::ApplicationData && dataRoute != nullptr)
                DeliverDatagram(*dataRoute, effectiveId->remote, buffer, offset, length, batch);
            else if (type == StunPacketType::Stun && stunRoute != nullptr)
            {
                if (const boost::shared_ptr<IStunProtocol> protocol = stunRoute->handler.lock())
                {
                    // The call runs after this method has moved on from the receive buffer, so it
                    // needs bytes of its own. The shared pointer lets the call be copied without
                    // copying them again.
                    const boost::shared_ptr<Utility::SimpleBuffer> copy =
                        boost::make_shared<Utility::SimpleBuffer>(buffer.data + offset, stunLength);
                    const StunTransportId id = *effectiveId;
                    batch.AddCall([protocol, id, copy] {
                        protocol->Receive(id, Utility::ConstBufferDescriptor(*copy), 0, copy->GetSize());
                    });
                }
            }
        }
    }
    // Posted on every path, even when nothing was added, since nothing above arms the next
    // receive.
    PostBatch(std::move(batch));
}

void StunUdpTransportProtocolRouter::DeliverDatagram(ApplicationDataRouteRecord& route, const StunEndPoint& remote,
                                                     const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                                     std::size_t length, Batch& batch)
{
    // A route has either a parked read or a backlog, never both: Read parks only when the backlog
    // is empty, and a parked read takes the next arrival. So a datagram handed over here cannot
    // overtake an older one.
    if (route.pendingReceive)
    {
        PendingReceive& read = *route.pendingReceive;
        // A datagram of 1200 bytes and a buffer of 1000 give n = 1000 and MessageTooLong; the
        // other 200 bytes are lost.
        const std::size_t n = std::min(read.buffer.size, length);
        if (n > 0)
            std::memcpy(read.buffer.data, buffer.data + offset, n);
        if (read.sender != nullptr)
            *read.sender = remote.ToUdpEndpoint();
        if (read.handler)
            batch.AddCompletion(read.handler, read.buffer.size < length ? MessageTooLong : Success, n);
        route.pendingReceive.reset();
        // The reader is expected to read again soon, so StartReceive holds the socket back rather
        // than let this route overflow.
        route.readerBusy = true;
        return;
    }
    if (ReceivedDatagram* queued = Enqueue(route))
    {
        queued->error = Success;
        queued->remote = remote;
        Utility::SimpleBuffer copy(buffer.data + offset, length);
        queued->data.Swap(copy);
    }
}

void StunUdpTransportProtocolRouter::DeliverError(ApplicationDataRouteRecord& route,
                                                  const boost::system::error_code& cause,
                                                  const boost::optional<StunTransportId>& transportId, Batch& batch)
{
    if (route.pendingReceive)
    {
        PendingReceive& read = *route.pendingReceive;
        // Without a known remote the caller's sender stays as it was.
        if (transportId && read.sender != nullptr)
            *read.sender = transportId->remote.ToUdpEndpoint();
        if (read.handler)
            batch.AddCompletion(read.handler, cause, 0);
        route.pendingReceive.reset();
        // After an error the reader may take its time, so a full backlog on this route must not
        // stop the socket for the others.
        route.readerBusy = false;
        return;
    }
    if (ReceivedDatagram* queued = Enqueue(route))
    {
        // The error takes a place in the backlog, so the reader hears of it after the datagrams
        // that came before it.
        queued->error = cause;
        if (transportId)
            queued->remote = transportId->remote;
    }
}

StunUdpTransportProtocolRouter::ReceivedDatagram*
StunUdpTransportProtocolRouter::Enqueue(ApplicationDataRouteRecord& route)
{
    // The newcomer is dropped and the older entries stay in order.
    if (route.receivedDatagrams.size() >= MaxQueuedDatagrams)
    {
        ++m_droppedDatagrams;
        return nullptr;
    }
    route.receivedDatagrams.emplace_back();
    return &route.receivedDatagrams.back();
}

// Serves the backlog first, then a remembered transport failure, and parks the read only when
// there is neither. Datagrams that came before a failure are thus still read. A parked read keeps
// the buffer and the sender pointer, and both must stay valid until its handler is called.
void StunUdpTransportProtocolRouter::Read(const StunRouteKey& key, const Utility::MutableBufferDescriptor& buffer,
                                          UdpEndPoint* sender, const StunIoCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    ApplicationDataRouteRecord* route = FindRoute(m_applicationDataRoutes, key);
    if (route == nullptr)
        return Post(handler, make_error_code(StunFailureCode::NoTransport), 0);
    // The route has room for one parked read; the one there keeps its place.
    if (route->pendingReceive)
        return Post(handler, boost::asio::error::already_started, 0);
    if (!route->receivedDatagrams.empty())
    {
        const ReceivedDatagram& oldest = route->receivedDatagrams.front();
        const std::size_t n = std::min(buffer.size, oldest.data.GetSize());
        if (n > 0)
            std::memcpy(buffer.data, oldest.data.GetData(), n);
        if (sender != nullptr && oldest.remote)
            *sender = oldest.remote->ToUdpEndpoint();
        // A queued error carries no data, so n is 0 and its own code is passed on. A datagram that
        // did not fit is removed all the same, and its rest cannot be read later.
        Post(handler, !oldest.error && buffer.size < oldest.data.GetSize() ? MessageTooLong : oldest.error, n);
        // A reader may wait before it reads again after an error.
        route->readerBusy = !oldest.error;
        route->receivedDatagrams.pop_front();
    }
    else if (m_receiveError)
    {
        // The transport's own receive was cancelled as it ended; this read was not,
        // and a reader may start a cancelled read again at once: it hears the failure.
        Post(handler,
             m_receiveError->cause == Aborted() ? make_error_code(m_receiveError->code) : m_receiveError->cause, 0);
        route->readerBusy = false;
    }
    else
    {
        route->readerBusy = false;
        route->pendingReceive = PendingReceive{buffer, sender, handler};
    }
    // A parked read or a freed place in the backlog may be what the next receive was waiting for.
    // The early returns above change nothing and need no such check.
    StartReceive();
}

void StunUdpTransportProtocolRouter::QueueSend(const QueuedSend& send)
{
    Threading::ScopedLock lock(m_mutex);
    m_sendQueue.push_back(send);
    // A size of 1 means that nothing was in flight. Otherwise OnSendCompleted reaches this entry
    // in its turn.
    if (m_sendQueue.size() == 1)
        RunSends();
}

// Starts the send at the front and leaves it there as the mark that one is in flight. Needs
// m_mutex held and no send under way.
void StunUdpTransportProtocolRouter::RunSends()
{
    while (!m_sendQueue.empty())
    {
        const QueuedSend& front = m_sendQueue.front();
        if (front.kind != QueuedSend::Kind::Reclaim)
        {
            m_transport->AsyncSend(front.kind == QueuedSend::Kind::Stun ? StunPacketType::Stun
                                                                         : StunPacketType::ApplicationData,
                                   front.bytes, front.remote,
                                   boost::bind(&StunUdpTransportProtocolRouter::OnSendCompleted,
                                               Utility::WeakHandler<StunUdpTransportProtocolRouter>(this),
                                               boost::placeholders::_1, boost::placeholders::_2));
            return;
        }
        // A reclaim has no completion to wait for here, so the loop goes straight on to the next
        // entry. The pop comes last because front refers into the queue.
        m_transport->Reclaim(front.reclaimHandler);
        m_sendQueue.pop_front();
    }
}

void StunUdpTransportProtocolRouter::OnSendCompleted(const StunTransportErrorPtr& error, std::size_t bytes)
{
    StunTransportSendCompletion stunHandler;
    StunIoCompletion dataHandler;
    {
        Threading::ScopedLock lock(m_mutex);
        // Only the handlers are taken out; the entry stays in front while they run. A send queued
        // from inside a handler therefore finds the queue occupied and waits, instead of starting
        // a second one.
        stunHandler.swap(m_sendQueue.front().stunHandler);
        dataHandler.swap(m_sendQueue.front().dataHandler);
    }
    CheckOutsideLock();
    // Called without the mutex, so a handler may call back into the router.
    if (stunHandler)
        stunHandler(error, bytes);
    else if (dataHandler)
        dataHandler(error ? error->cause : Success, bytes);
    Threading::ScopedLock lock(m_mutex);
    // Popped only now, so the next send starts after the handler of this one has returned.
    m_sendQueue.pop_front();
    RunSends();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
