/*
 * Maps local UDP endpoints and TCP connections to records that tie protocol layers to a
 * transport's router, and passes sends, reads and closing through them. Adding a route counts a
 * layer in the record; the router comes from outside or is made through a route's factory by a
 * STUN send. Inbound packets go from the router to a dispatcher, which hands them to the live
 * layers. One mutex guards both maps and stays held while routers are called, so failures found
 * here are posted to the io_service, not run in place.
 */
#include "Net/Stun/StunTransportManager.h"

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacketRouterDestination.h"
#include "Net/Stun/StunTcpTransportProtocolRouter.h"
#include "Net/Stun/StunUdpTransportProtocolRouter.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char LogNamespace[] = "Tavrin.Library.Net.Stun";

// Compares ownership rather than locked pointers, so a layer that is already destroyed can still
// be matched and its use removed. Locking would turn two different expired layers into equal null
// pointers.
bool SameObject(const boost::weak_ptr<IStunProtocol>& a, const boost::weak_ptr<IStunProtocol>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

// Kept by the record of its key, handed weakly to the router. The set of layers
// changes under the manager's mutex and is read from the routers' batches, which hold
// no lock: its own mutex ranks below the manager's and is never held while a layer is
// called.
class StunTransportManager::RouteDispatcher : public IStunProtocol
{
public:
    RouteDispatcher() : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(1400)) {}

    // Replaces the whole set, in the order of the uses. AddUse and DropUse call it with the
    // manager's mutex (level 1500) held, so this one (1400) comes second there; taking them the
    // other way round would break the lock order.
    void SetProtocols(const std::vector<RouteUse>& uses)
    {
        Threading::ScopedLock lock(m_mutex);
        m_protocols.clear();
        for (const RouteUse& use : uses)
            m_protocols.push_back(use.protocol);
    }

    // The dispatcher stands in for the layers towards a router, so Receive and OnTransportError
    // forward. These three are demanded by the interface and do nothing.
    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}

    // LiveProtocols has released the lock by the time the loop runs, so a layer may add or remove
    // routes from inside Receive. A layer dropped after the list was taken still gets this packet.
    void Receive(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                 std::size_t offset, std::size_t length) override
    {
        for (const IStunProtocolPtr& protocol : LiveProtocols())
            protocol->Receive(transportId, buffer, offset, length);
    }

    // With two live layers on a key both are told of the same failure, the one added first before
    // the other; with none left the error ends here.
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                          const boost::optional<StunTransportId>& transportId) override
    {
        for (const IStunProtocolPtr& protocol : LiveProtocols())
            protocol->OnTransportError(error, local, transportId);
    }

private:
    // Almost every key has one or two layers: no allocation per packet.
    typedef boost::container::small_vector<IStunProtocolPtr, 2> Live;

    // Turns the weak entries into strong pointers under the lock. These keep the layers alive
    // until the caller's loop ends, even if their route is removed on another thread. Expired
    // entries are skipped, not erased.
    Live LiveProtocols()
    {
        Live live;
        Threading::ScopedLock lock(m_mutex);
        for (const boost::weak_ptr<IStunProtocol>& weak : m_protocols)
            if (IStunProtocolPtr protocol = weak.lock())
                live.push_back(std::move(protocol));
        return live;
    }

    Utility::HierarchicalMutex m_mutex;
    // One entry per layer, however often it was added, since the counts stay in the record's uses.
    boost::container::small_vector<boost::weak_ptr<IStunProtocol>, 2> m_protocols;
};

// A record has its dispatcher from the start and keeps it while layers come and go. A router
// therefore needs it once per key, and later changes reach it through SetProtocols.
StunTransportManager::RouteRecord::RouteRecord() : dispatcher(boost::make_shared<RouteDispatcher>()) {}

// AsyncSendStunMessageImpl calls shared_from_this, which needs an owning shared_ptr; without one
// it would throw as soon as a TCP connection had to be opened.
boost::shared_ptr<StunTransportManager> StunTransportManager::Create(IO::io_service& ioService)
{
    return boost::shared_ptr<StunTransportManager>(new StunTransportManager(ioService));
}

StunTransportManager::StunTransportManager(IO::io_service& ioService)
    : m_ioService(ioService)
    , m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(1500))
{
}

StunTransportManager::~StunTransportManager() = default;

// Queries.

bool StunTransportManager::HasHalfRoute(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    const UdpTransportRecord* record = FindUdp(local);
    // The default-constructed key is the half route, which is not tied to one remote.
    return record && record->routes.count(StunRouteKey()) != 0;
}

bool StunTransportManager::HasFullRoute(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
        return FindTcp(transportId) != nullptr;
    const UdpTransportRecord* record = FindUdp(transportId.local);
    return record && record->routes.count(StunRouteKey(transportId.remote)) != 0;
}

// Any record for the endpoint counts, so one made by AddUdpTransport gives true before a route is
// added.
bool StunTransportManager::HasUdpRoute(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    return FindUdp(local) != nullptr;
}

bool StunTransportManager::HasTcpRoute(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    return FindTcp(transportId) != nullptr;
}

// A record can exist without a router, for instance between adding a route and the first send, so
// the router itself is tested.
bool StunTransportManager::HasUdpTransport(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    const UdpTransportRecord* record = FindUdp(local);
    return record && record->router;
}

bool StunTransportManager::HasTcpTransport(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    const TcpTransportRecord* record = FindTcp(transportId);
    return record && record->router;
}

bool StunTransportManager::HasHalfRouteApplicationData(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    const UdpTransportRecord* record = FindUdp(local);
    return record && record->applicationDataKeys.count(StunRouteKey()) != 0;
}

// The UDP answer is for this exact remote and leaves the half route's application data out. TCP
// has one counter per connection in place of keys.
bool StunTransportManager::HasApplicationDataRoute(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
    {
        const TcpTransportRecord* record = FindTcp(transportId);
        return record && record->applicationDataUses != 0;
    }
    const UdpTransportRecord* record = FindUdp(transportId.local);
    return record && record->applicationDataKeys.count(StunRouteKey(transportId.remote)) != 0;
}

// Routes.

void StunTransportManager::AddHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination,
                                        StunRouteOptions options)
{
    Threading::ScopedLock lock(m_mutex);
    AddUdpRoute(local, StunRouteKey(), destination, options);
}

// A TCP route is just recorded: operator[] makes the record if needed, and a STUN send opens the
// connection later if one of the uses allows it.
void StunTransportManager::AddFullRoute(const StunTransportId& transportId,
                                        const StunPacketRouterDestinationPtr& destination, StunRouteOptions options)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Udp)
        return AddUdpRoute(transportId.local, StunRouteKey(transportId.remote), destination, options);
    // The router has the record's dispatcher already, if there is one.
    AddUse(m_tcp[transportId].route, destination, options);
}

void StunTransportManager::RemoveHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination)
{
    Threading::ScopedLock lock(m_mutex);
    RemoveUdpRoute(local, StunRouteKey(), destination);
}

// A TCP record goes when its last use does. With two layers on it, the first removal makes DropUse
// return false and the connection stays; the second erases the record and with it the manager's
// reference to the router.
void StunTransportManager::RemoveFullRoute(const StunTransportId& transportId,
                                           const StunPacketRouterDestinationPtr& destination)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Udp)
        return RemoveUdpRoute(transportId.local, StunRouteKey(transportId.remote), destination);
    const TcpRecords::iterator found = m_tcp.find(transportId);
    if (found == m_tcp.end() || !DropUse(found->second.route, destination))
        return;
    if (found->second.router)
        LogEvent(found->second.router->GetDescription(), "Removed");
    // Waiting sends live in the record, so they have to be failed before it is erased, or their
    // completions would never run.
    FailWaiting(found->second);
    m_tcp.erase(found);
}

// Takes the record out of the map with all its routes, whatever their remotes, and gives the
// transport back through the router. The record's dispatchers go with it, so its layers get no
// further packets by this path.
void StunTransportManager::ReclaimHalfRoute(const StunEndPoint& local, const StunReclaimCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    IStunUdpTransportProtocolRouterPtr router;
    const UdpRecords::iterator found = m_udp.find(local);
    if (found != m_udp.end())
    {
        // Copied before the erase, which drops the record's own reference to the router.
        router = found->second.router;
        m_udp.erase(found);
    }
    Reclaim(router, completion);
}

void StunTransportManager::ReclaimFullRoute(const StunTransportId& transportId, const StunReclaimCompletion& completion)
{
    // Comes before the lock because ReclaimHalfRoute takes the same mutex itself. A UDP record is
    // shared by its remotes, so reclaiming one full route takes the other routes of the local
    // endpoint along.
    if (transportId.GetProtocolType() == StunProtocolType::Udp)
        return ReclaimHalfRoute(transportId.local, completion);
    Threading::ScopedLock lock(m_mutex);
    IStunTcpTransportProtocolRouterPtr router;
    const TcpRecords::iterator found = m_tcp.find(transportId);
    if (found != m_tcp.end())
    {
        router = found->second.router;
        // During a connection attempt there is no router yet: the waiting sends fail here, the
        // completion reports NoTransport, and the connection that arrives later finds no record.
        FailWaiting(found->second);
        m_tcp.erase(found);
    }
    Reclaim(router, completion);
}

template <class RouterPtr>
void StunTransportManager::Reclaim(const RouterPtr& router, const StunReclaimCompletion& completion)
{
    // The caller holds the mutex, so the completion is posted; run in place, it would block as
    // soon as it called back into the manager.
    if (!router)
        return boost::asio::post(m_ioService,
                                 boost::bind(completion, make_error_code(StunFailureCode::NoTransport)));
    LogEvent(router->GetDescription(), "Reclaimed");
    // The router's callback takes no arguments, so the lambda supplies the empty error_code that
    // means success.
    router->Reclaim([completion] { completion(boost::system::error_code()); });
}

// Transports.

void StunTransportManager::AddUdpTransport(const IStunTransportProtocolPtr& transport)
{
    Threading::ScopedLock lock(m_mutex);
    // Makes the record if no route came first. Routes added later reach the router through
    // AddUdpRoute, while those already recorded are handed over by InstallUdpRouter.
    InstallUdpRouter(m_udp[transport->GetLocalEndPoint()], transport);
}

void StunTransportManager::AddTcpTransport(const IStunTransportProtocolPtr& transport)
{
    Threading::ScopedLock lock(m_mutex);
    // The key is built from the transport's own two ends. They must equal the id given to
    // AddFullRoute for route and transport to meet in one record and for the waiting sends to go
    // out here.
    InstallTcpRouter(m_tcp[StunTransportId(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint())], transport);
}

// Aborts each transport that has a route used by the layer, even when other layers share it.
// Records, uses and routers stay in place; taking them out is left to the Remove and Reclaim
// calls.
void StunTransportManager::StopDestination(const IStunProtocolPtr& protocol)
{
    Threading::ScopedLock lock(m_mutex);
    for (auto& entry : m_udp)
    {
        UdpTransportRecord& record = entry.second;
        if (!record.router)
            continue;
        // One match among the routes is enough, so a socket is aborted once even if the layer uses
        // several of its remotes.
        const bool routed = std::any_of(record.routes.begin(), record.routes.end(),
                                        [&](const auto& route) { return HasUseOf(route.second, protocol); });
        if (!routed)
            continue;
        LogEvent(record.router->GetDescription(), "Stopped");
        record.router->Abort();
    }
    for (auto& entry : m_tcp)
    {
        TcpTransportRecord& record = entry.second;
        if (!record.router || !HasUseOf(record.route, protocol))
            continue;
        LogEvent(record.router->GetDescription(), "Stopped");
        record.router->Abort();
    }
}

// Sending STUN messages.

void StunTransportManager::AsyncSendStunMessageImpl(const StunTransportId& transportId,
                                                    const Utility::ConstBufferDescriptor& bytes,
                                                    const StunTransportSendCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    // TCP has three cases, tried in order: send through the router, queue behind a connection
    // being made, or start one. Three quick sends on a new route thus lead to one factory call,
    // with all three waiting in call order.
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
    {
        TcpTransportRecord* record = FindTcp(transportId);
        if (record && record->router)
            return record->router->AsyncSendStunMessage(bytes, completion);
        if (record && record->connecting)
            return record->waiting.push_back(WaitingSend{bytes, completion});
        // A missing record and a record whose uses may not create a transport end alike, in
        // NoTransport with Remote scope.
        const RouteUse* use = record ? FindCreatingUse(record->route) : nullptr;
        if (!use)
            return PostSendFailure(completion, StunTransportErrorScope::Remote);
        // Flag and queued send are in place before the factory is asked, because its result clears
        // the one and drains the other.
        record->connecting = true;
        record->waiting.push_back(WaitingSend{bytes, completion});
        // Held weakly, so a pending connection does not keep the manager alive; if the manager has
        // gone, the result is dropped.
        const boost::weak_ptr<StunTransportManager> weakThis = shared_from_this();
        use->factory->AsyncCreateTcpTransport(
            transportId.local, transportId.remote,
            [weakThis, transportId](const boost::system::error_code& error, const IStunTransportProtocolPtr& transport) {
                if (const boost::shared_ptr<StunTransportManager> self = weakThis.lock())
                    self->OnTcpTransportCreated(transportId, error, transport);
            });
        return;
    }

    UdpTransportRecord* record = FindUdp(transportId.local);
    if (!record)
        return PostSendFailure(completion, StunTransportErrorScope::Transport);
    // The remote's own route comes before the half route, which serves the remotes without one.
    // The choice decides whose factory may make the socket; the message goes to transportId.remote
    // either way.
    auto route = record->routes.find(StunRouteKey(transportId.remote));
    if (route == record->routes.end())
        route = record->routes.find(StunRouteKey());
    if (route == record->routes.end())
        return PostSendFailure(completion, StunTransportErrorScope::Transport);
    // A UDP socket is made in place, with no waiting queue, so this same send can go on below. Its
    // router then serves all routes of the local endpoint, not just the one that led here.
    if (!record->router)
    {
        if (const RouteUse* use = FindCreatingUse(route->second))
        {
            boost::system::error_code error;
            const IStunTransportProtocolPtr transport = use->factory->CreateUdpTransport(transportId.local, error);
            // An error is logged and nothing more. What decides is whether the record has a router
            // afterwards, so a null transport leads to the Transport-scope failure below.
            if (error)
                if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
                    log(error, transportId.text + " Transport creation failed:");
            if (transport)
                InstallUdpRouter(*record, transport);
        }
    }
    if (!record->router)
        return PostSendFailure(completion, StunTransportErrorScope::Transport);
    record->router->AsyncSendStunMessage(bytes, transportId.remote, completion);
}

// Takes the result of the factory call. The record is looked up afresh, since routes may have
// changed after the send released the mutex.
void StunTransportManager::OnTcpTransportCreated(const StunTransportId& transportId,
                                                 const boost::system::error_code& error,
                                                 const IStunTransportProtocolPtr& transport)
{
    Threading::ScopedLock lock(m_mutex);
    TcpTransportRecord* record = FindTcp(transportId);
    // A record that went meanwhile completed its waiting sends already; the new
    // connection goes with the last reference to it.
    if (!record)
        return;
    // Cleared on failure too, so that a later send can try to connect again.
    record->connecting = false;
    if (error)
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
            log(error, transportId.text + " Transport creation failed:");
    // A transport added from outside meanwhile took the waiting sends and stays: the
    // route keeps one connection.
    if (transport && !record->router)
        InstallTcpRouter(*record, transport);
    // InstallTcpRouter empties the queue, so after a success this finds nothing; it fails the
    // sends that no router took.
    FailWaiting(*record);
}

// Application data.

void StunTransportManager::AddHalfRouteApplicationData(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    // Without a record nothing is counted, so a route or transport for the endpoint has to come
    // first.
    if (UdpTransportRecord* record = FindUdp(local))
        AddApplicationDataUse(*record, StunRouteKey());
}

void StunTransportManager::RemoveHalfRouteApplicationData(const StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    if (UdpTransportRecord* record = FindUdp(local))
        DropApplicationDataUse(*record, StunRouteKey());
}

void StunTransportManager::AsyncReceiveFromHalfRoute(const StunEndPoint& local,
                                                     const Utility::MutableBufferDescriptor& buffer,
                                                     const StunReceiveFromCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    UdpTransportRecord* record = FindUdp(local);
    if (!record || !record->router)
        return boost::asio::post(m_ioService, boost::bind(completion, make_error_code(StunFailureCode::NoTransport),
                                                          std::size_t(0), StunEndPoint()));
    // The router fills in the sender's address after this call may have returned. The lambda's
    // copy of the pointer keeps that storage alive until the completion has been given the address
    // as a StunEndPoint.
    const auto sender = boost::make_shared<UdpEndPoint>();
    record->router->AsyncReceiveFrom(buffer, sender.get(),
                                     [completion, sender](const boost::system::error_code& error, std::size_t size) {
                                         completion(error, size, StunEndPoint(*sender));
                                     });
}

// The remote is named per call and needs no route of its own; the local endpoint's record and
// router are enough.
void StunTransportManager::AsyncSendToHalfRoute(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer,
                                                const StunEndPoint& remote, const StunIoCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    UdpTransportRecord* record = FindUdp(local);
    if (!record || !record->router)
        return PostNoTransport(completion);
    record->router->AsyncSendTo(buffer, remote.ToUdpEndpoint(), completion);
}

// UDP records are found by local endpoint alone, so the remote half of this id is a filler. The
// protocol is read from local as well, which must be UDP for the right map to be searched.
void StunTransportManager::CloseHalfRoute(const StunEndPoint& local)
{
    Close(StunTransportId(local, local));
}

void StunTransportManager::AbortHalfRoute(const StunEndPoint& local)
{
    Abort(StunTransportId(local, local));
}

void StunTransportManager::AddApplicationDataRoute(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
    {
        // The increment stands left of the && so that it happens without a router too;
        // InstallTcpRouter later acts on the count. A router is told just of the step from 0 to 1.
        if (TcpTransportRecord* record = FindTcp(transportId))
            if (record->applicationDataUses++ == 0 && record->router)
                record->router->EnableApplicationData();
        return;
    }
    if (UdpTransportRecord* record = FindUdp(transportId.local))
        AddApplicationDataUse(*record, StunRouteKey(transportId.remote));
}

// Going from 2 uses to 1 cancels the read but leaves application data on for the remaining user;
// going from 1 to 0 turns it off. A count of 0 returns early, so it cannot wrap below zero.
void StunTransportManager::RemoveApplicationDataRoute(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
    {
        TcpTransportRecord* record = FindTcp(transportId);
        if (!record || record->applicationDataUses == 0)
            return;
        if (--record->applicationDataUses == 0)
        {
            if (record->router)
                record->router->DisableApplicationData();
        }
        else if (record->router)
            record->router->CancelApplicationDataRead();
        return;
    }
    if (UdpTransportRecord* record = FindUdp(transportId.local))
        DropApplicationDataUse(*record, StunRouteKey(transportId.remote));
}

// Gives the router's limit for UDP and 1 in all other cases: TCP, no record or no router. A result
// of 1 therefore does not show that a transport exists.
std::size_t StunTransportManager::GetMaxMessageSize(const StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Udp)
        if (UdpTransportRecord* record = FindUdp(transportId.local))
            if (record->router)
                return record->router->GetMaxMessageSize();
    return 1;
}

// The record is found by local endpoint, and picking out this remote's datagrams is left to the
// router. No route for the remote is checked here.
void StunTransportManager::AsyncReceiveDatagram(const StunTransportId& transportId,
                                                const Utility::MutableBufferDescriptor& buffer,
                                                const StunIoCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    UdpTransportRecord* record = FindUdp(transportId.local);
    if (!record || !record->router)
        return PostNoTransport(completion);
    record->router->AsyncReceive(transportId.remote, buffer, completion);
}

// Needs a router that is already there: unlike a STUN send, application data does not make one.
void StunTransportManager::AsyncSendDatagram(const StunTransportId& transportId,
                                             const Utility::ConstBufferDescriptor& buffer,
                                             const StunIoCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    UdpTransportRecord* record = FindUdp(transportId.local);
    if (!record || !record->router)
        return PostNoTransport(completion);
    record->router->AsyncSend(transportId.remote, buffer, completion);
}

// Searches the TCP map whatever the id's protocol, so a UDP id ends in NoTransport with a size of
// zero.
void StunTransportManager::AsyncReadSome(const StunTransportId& transportId,
                                         const Utility::MutableBufferDescriptor& buffer,
                                         const StunIoCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    TcpTransportRecord* record = FindTcp(transportId);
    if (!record || !record->router)
        return PostNoTransport(completion);
    record->router->AsyncReadSome(buffer, completion);
}

void StunTransportManager::AsyncWriteSome(const StunTransportId& transportId,
                                          const Utility::ConstBufferDescriptor& buffer,
                                          const StunIoCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    TcpTransportRecord* record = FindTcp(transportId);
    if (!record || !record->router)
        return PostNoTransport(completion);
    record->router->AsyncWriteSome(buffer, completion);
}

void StunTransportManager::AsyncShutdownWrite(const StunTransportId& transportId,
                                              const StunShutdownCompletion& completion)
{
    Threading::ScopedLock lock(m_mutex);
    TcpTransportRecord* record = FindTcp(transportId);
    // This completion takes no size, so PostNoTransport, which binds one, does not fit.
    if (!record || !record->router)
        return boost::asio::post(m_ioService, boost::bind(completion, make_error_code(StunFailureCode::NoTransport)));
    record->router->AsyncShutdownWrite(completion);
}

void StunTransportManager::Close(const StunTransportId& transportId)
{
    EndTransport(transportId, &IStunTcpTransportProtocolRouter::Close, &IStunUdpTransportProtocolRouter::Close);
}

void StunTransportManager::Abort(const StunTransportId& transportId)
{
    EndTransport(transportId, &IStunTcpTransportProtocolRouter::Abort, &IStunUdpTransportProtocolRouter::Abort);
}

// Helpers, all under the mutex but EndTransport.

void StunTransportManager::EndTransport(const StunTransportId& transportId,
                                        void (IStunTcpTransportProtocolRouter::*tcp)(),
                                        void (IStunUdpTransportProtocolRouter::*udp)())
{
    // One body serves Close and Abort: the protocol picks the map and which of the two member
    // pointers is called. Record, uses and router stay in place, and without a router nothing
    // happens. For UDP this ends the transport for all remotes of the local endpoint.
    Threading::ScopedLock lock(m_mutex);
    if (transportId.GetProtocolType() == StunProtocolType::Tcp)
    {
        if (TcpTransportRecord* record = FindTcp(transportId))
            if (record->router)
                ((*record->router).*tcp)();
        return;
    }
    if (UdpTransportRecord* record = FindUdp(transportId.local))
        if (record->router)
            ((*record->router).*udp)();
}

// Records the route even without a router; InstallUdpRouter passes it on later. AddUse stands left
// of the || so that it runs in both cases. Further layers on the same key need no router call,
// because they join the dispatcher it already has.
void StunTransportManager::AddUdpRoute(const StunEndPoint& local, const StunRouteKey& key,
                                       const StunPacketRouterDestinationPtr& destination, StunRouteOptions options)
{
    UdpTransportRecord& record = m_udp[local];
    RouteRecord& route = record.routes[key];
    if (!AddUse(route, destination, options) || !record.router)
        return;
    // The list was empty before this call, so front() is the use just added, and its options set
    // the fingerprint rule for the key.
    record.router->AddStunRoute(key, route.dispatcher, route.uses.front().options.requireFingerprint);
    // A router started before it had a live route does not receive yet.
    record.router->Start();
}

// Works outwards from use to route to record. With two routes on one local endpoint, removing the
// first returns early; removing the second erases the record, together with any application data
// counts left in it.
void StunTransportManager::RemoveUdpRoute(const StunEndPoint& local, const StunRouteKey& key,
                                          const StunPacketRouterDestinationPtr& destination)
{
    const UdpRecords::iterator found = m_udp.find(local);
    if (found == m_udp.end())
        return;
    UdpTransportRecord& record = found->second;
    const auto route = record.routes.find(key);
    if (route == record.routes.end() || !DropUse(route->second, destination))
        return;
    // The router forgets the key before the route, and the dispatcher it owns, is erased.
    if (record.router)
        record.router->RemoveStunRoute(key);
    record.routes.erase(route);
    if (!record.routes.empty())
        return;
    if (record.router)
        LogEvent(record.router->GetDescription(), "Removed");
    m_udp.erase(found);
}

// A new key starts at 0, so its first use makes 1 and tells the router. Without a router the key
// waits in the record for InstallUdpRouter.
void StunTransportManager::AddApplicationDataUse(UdpTransportRecord& record, const StunRouteKey& key)
{
    if (record.applicationDataKeys[key]++ == 0 && record.router)
        record.router->AddApplicationDataRoute(key);
}

// A key is erased when its count reaches 0, so its presence means at least one use. The Has
// queries rely on this when they test for the key alone.
void StunTransportManager::DropApplicationDataUse(UdpTransportRecord& record, const StunRouteKey& key)
{
    const auto found = record.applicationDataKeys.find(key);
    if (found == record.applicationDataKeys.end())
        return;
    if (--found->second != 0)
    {
        if (record.router)
            record.router->CancelApplicationDataRead(key);
        return;
    }
    record.applicationDataKeys.erase(found);
    if (record.router)
        record.router->RemoveApplicationDataRoute(key);
}

// Returns true if the list was empty before, the moment at which a UDP router must learn of the
// key. A layer added again just raises its count and keeps the factory and options of its first
// add; the new options are not looked at.
bool StunTransportManager::AddUse(RouteRecord& route, const StunPacketRouterDestinationPtr& destination,
                                  StunRouteOptions options)
{
    const bool first = route.uses.empty();
    const boost::weak_ptr<IStunProtocol> protocol = destination->GetProtocol();
    for (RouteUse& use : route.uses)
        if (SameObject(use.protocol, protocol))
        {
            ++use.count;
            return first;
        }
    route.uses.push_back(RouteUse{protocol, destination->GetFactory(), options, 1});
    route.dispatcher->SetProtocols(route.uses);
    return first;
}

// Returns true when this call took away the last use. A layer added twice has count 2: the first
// drop leaves 1 and gives false, the second erases the use and, if no other layer is left, gives
// true. An unknown destination gives false, so it cannot bring a record down.
bool StunTransportManager::DropUse(RouteRecord& route, const StunPacketRouterDestinationPtr& destination)
{
    const boost::weak_ptr<IStunProtocol> protocol = destination->GetProtocol();
    const auto use = std::find_if(route.uses.begin(), route.uses.end(),
                                  [&](const RouteUse& candidate) { return SameObject(candidate.protocol, protocol); });
    if (use == route.uses.end())
        return false;
    if (--use->count == 0)
    {
        route.uses.erase(use);
        route.dispatcher->SetProtocols(route.uses);
    }
    return route.uses.empty();
}

// An expired use locks to null and so does not match a live layer.
bool StunTransportManager::HasUseOf(const RouteRecord& route, const IStunProtocolPtr& protocol)
{
    return std::any_of(route.uses.begin(), route.uses.end(),
                       [&](const RouteUse& use) { return use.protocol.lock() == protocol; });
}

// The earliest added use that may create a transport and has a factory wins. The pointer leads
// into the vector, so it is good only until the uses change or the mutex is released.
const StunTransportManager::RouteUse* StunTransportManager::FindCreatingUse(const RouteRecord& route)
{
    for (const RouteUse& use : route.uses)
        if (use.options.createTransport && use.factory)
            return &use;
    return nullptr;
}

// The pointer leads into the map: use it under the mutex and not after the record is erased.
// Unlike operator[], this lookup makes no record.
StunTransportManager::UdpTransportRecord* StunTransportManager::FindUdp(const StunEndPoint& local)
{
    const UdpRecords::iterator found = m_udp.find(local);
    return found == m_udp.end() ? nullptr : &found->second;
}

StunTransportManager::TcpTransportRecord* StunTransportManager::FindTcp(const StunTransportId& transportId)
{
    const TcpRecords::iterator found = m_tcp.find(transportId);
    return found == m_tcp.end() ? nullptr : &found->second;
}

// Brings a fresh router up to what the record has collected, routes first and application data
// keys second. Start comes last, so that packets do not arrive before the router knows where they
// go.
void StunTransportManager::InstallUdpRouter(UdpTransportRecord& record, const IStunTransportProtocolPtr& transport)
{
    const IStunUdpTransportProtocolRouterPtr router = StunUdpTransportProtocolRouter::Create(transport);
    record.router = router;
    LogEvent(router->GetDescription(), "Added");
    for (const auto& route : record.routes)
        router->AddStunRoute(route.first, route.second.dispatcher,
                             !route.second.uses.empty() && route.second.uses.front().options.requireFingerprint);
    for (const auto& key : record.applicationDataKeys)
        router->AddApplicationDataRoute(key.first);
    router->Start();
}

void StunTransportManager::InstallTcpRouter(TcpTransportRecord& record, const IStunTransportProtocolPtr& transport)
{
    const IStunTcpTransportProtocolRouterPtr router = StunTcpTransportProtocolRouter::Create(transport);
    record.router = router;
    LogEvent(router->GetDescription(), "Added");
    // A connection added before its route has no uses, and front() on an empty vector is
    // undefined. The empty() tests guard against that and leave both options false.
    router->SetStunHandler(record.route.dispatcher,
                           !record.route.uses.empty() && record.route.uses.front().options.requireFingerprint);
    router->SetHandOver(!record.route.uses.empty() && record.route.uses.front().options.handOver);
    if (record.applicationDataUses != 0)
        router->EnableApplicationData();
    router->Start();
    // What waited for a connection goes out on this one, in call order.
    std::vector<WaitingSend> waiting;
    // Emptying the record's queue first means a later FailWaiting cannot complete these sends a
    // second time.
    waiting.swap(record.waiting);
    for (const WaitingSend& send : waiting)
        router->AsyncSendStunMessage(send.bytes, send.completion);
}

// Fails each waiting send in call order and leaves the queue empty, so a second call does nothing.
void StunTransportManager::FailWaiting(TcpTransportRecord& record)
{
    std::vector<WaitingSend> waiting;
    waiting.swap(record.waiting);
    for (const WaitingSend& send : waiting)
        PostSendFailure(send.completion, StunTransportErrorScope::Remote);
}

// Callers hold the mutex, so a completion run in place could not send again without blocking on
// it. boost::bind copies the completion, which therefore need not outlive this call.
void StunTransportManager::PostSendFailure(const StunTransportSendCompletion& completion, StunTransportErrorScope scope)
{
    const StunTransportErrorPtr error = boost::make_shared<StunTransportError>(scope, StunFailureCode::NoTransport);
    boost::asio::post(m_ioService, boost::bind(completion, error, std::size_t(0)));
}

// Posts for the same reason, for completions that take a plain error_code and a size.
void StunTransportManager::PostNoTransport(const StunIoCompletion& completion)
{
    boost::asio::post(m_ioService,
                      boost::bind(completion, make_error_code(StunFailureCode::NoTransport), std::size_t(0)));
}

// The text is joined only when the log object tests true.
void StunTransportManager::LogEvent(const std::string& description, const char* event)
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(description + " " + event);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
