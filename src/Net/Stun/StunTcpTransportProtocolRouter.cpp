/*
 * Splits one TCP stream between a STUN handler and a reader of application data, and sends for
 * both through one queue. StartReceive arms a receive, ReceiveCompletion sorts what arrived, and
 * ArmAfterBatch leads back to StartReceive. Sends enter through QueueSend, reach the transport one
 * at a time in RunSends and come back through OnSendCompleted, which starts the next. m_mutex
 * guards the state of both directions, and handlers run outside it, posted or called after its
 * release. The directions fail separately: m_receiveFailure does not stop sends, nor m_sendFailure
 * receives.
 */
#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunPacket.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const boost::system::error_code Success(0, boost::system::system_category());

const boost::system::error_code& Aborted()
{
    static const boost::system::error_code aborted = boost::asio::error::operation_aborted;
    return aborted;
}

} // namespace

boost::shared_ptr<StunTcpTransportProtocolRouter>
StunTcpTransportProtocolRouter::Create(const IStunTransportProtocolPtr& transport)
{
    return boost::make_shared<StunTcpTransportProtocolRouter>(transport);
}

// The backlog has no upper bound of its own, but StartReceive arms nothing while it holds bytes,
// so it never holds more than one receive left over.
StunTcpTransportProtocolRouter::StunTcpTransportProtocolRouter(const IStunTransportProtocolPtr& transport)
    : StunTransportProtocolRouterBase(TAVRIN_SOURCE_LOCATION, transport)
    , m_requireFingerprint(false)
    , m_handOver(false)
    , m_handedOver(false)
    , m_applicationDataEnabled(false)
    , m_backlog(1, IO::RingByteBuffer::Unbounded)
{
}

StunTcpTransportProtocolRouter::~StunTcpTransportProtocolRouter()
{
    // Nobody can reach the router any more and the transport's completions find it
    // gone, so what waits here is completed here, once.
    const StunTransportErrorPtr aborted = boost::make_shared<StunTransportError>(
        StunTransportErrorScope::Message, StunFailureCode::TransportSendFailed, Aborted());
    for (const QueuedSend& send : m_sendQueue)
        PostSendResult(send, aborted, 0);
    if (m_parkedRead)
        Post(m_parkedRead->handler, Aborted(), 0);
}

std::size_t StunTcpTransportProtocolRouter::GetBacklogSize()
{
    Threading::ScopedLock lock(m_mutex);
    return m_backlog.GetUsedSize();
}

std::size_t StunTcpTransportProtocolRouter::GetBacklogCapacity()
{
    Threading::ScopedLock lock(m_mutex);
    return m_backlog.GetCapacity();
}

StunAddressFamily StunTcpTransportProtocolRouter::GetAddressFamilyImpl()
{
    return m_transport->GetAddressFamily();
}

StunEndPoint StunTcpTransportProtocolRouter::GetLocalEndPointImpl()
{
    return m_transport->GetLocalEndPoint();
}

StunEndPoint StunTcpTransportProtocolRouter::GetRemoteEndPointImpl()
{
    return m_transport->GetRemoteEndPoint();
}

std::string StunTcpTransportProtocolRouter::GetDescriptionImpl()
{
    return m_transport->GetDescription();
}

bool StunTcpTransportProtocolRouter::HasStunHandlerImpl()
{
    Threading::ScopedLock lock(m_mutex);
    return !m_stunHandler.expired();
}

// Only stores the handler. Receiving begins with StartImpl, or with a later call that reaches
// StartReceive, such as a read.
void StunTcpTransportProtocolRouter::SetStunHandlerImpl(const boost::weak_ptr<IStunProtocol>& handler,
                                                        bool requireFingerprint)
{
    Threading::ScopedLock lock(m_mutex);
    m_stunHandler = handler;
    m_requireFingerprint = requireFingerprint;
}

// Affects only success responses that arrive from now on. Setting it back to false does not resume
// reading once m_handedOver is set, as nothing clears that flag.
void StunTcpTransportProtocolRouter::SetHandOverImpl(bool handOver)
{
    Threading::ScopedLock lock(m_mutex);
    m_handOver = handOver;
}

// A receive already with the transport is not cancelled. If it brings a STUN message,
// ReceiveCompletion finds no handler and drops the message; application data is still delivered.
void StunTcpTransportProtocolRouter::ClearStunHandlerImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_stunHandler.reset();
    m_requireFingerprint = false;
}

void StunTcpTransportProtocolRouter::StartImpl()
{
    Threading::ScopedLock lock(m_mutex);
    StartReceive();
}

void StunTcpTransportProtocolRouter::AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes,
                                                              const StunTransportSendCompletion& handler)
{
    QueueSend(QueuedSend{QueuedSend::Kind::Stun, bytes, handler, StunIoCompletion(), StunShutdownCompletion()});
}

bool StunTcpTransportProtocolRouter::IsApplicationDataEnabledImpl()
{
    Threading::ScopedLock lock(m_mutex);
    return m_applicationDataEnabled;
}

// Arms no receive. Application bytes that arrived before this call were dropped, not kept, so a
// reader sees the stream from here on.
void StunTcpTransportProtocolRouter::EnableApplicationDataImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_applicationDataEnabled = true;
}

void StunTcpTransportProtocolRouter::DisableApplicationDataImpl()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_parkedRead)
    {
        Post(m_parkedRead->handler, Aborted(), 0);
        m_parkedRead.reset();
    }
    m_applicationDataEnabled = false;
    m_backlog.Discard(m_backlog.GetUsedSize());
    // The backlog held the receive back; with it gone the STUN side reads again.
    StartReceive();
}

// Unlike DisableApplicationDataImpl, this leaves the backlog and the enabled flag alone. A receive
// armed for the cancelled read goes on, and its application bytes go to the backlog for the next
// read.
void StunTcpTransportProtocolRouter::CancelApplicationDataReadImpl()
{
    Threading::ScopedLock lock(m_mutex);
    if (!m_parkedRead)
        return;
    Post(m_parkedRead->handler, Aborted(), 0);
    m_parkedRead.reset();
}

// Tries three sources in order: the backlog, the stored receive failure, then parking. The backlog
// comes first so that bytes received before the stream failed are still delivered before the
// failure is reported. A parked buffer is written to later by ReceiveCompletion, so it must stay
// valid until the handler runs. Results are posted because the mutex is held here.
void StunTcpTransportProtocolRouter::AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer,
                                                       const StunIoCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_parkedRead)
    {
        // The read already parked keeps its place and its handler.
        Post(handler, boost::asio::error::already_started, 0);
        return;
    }
    if (m_backlog.GetUsedSize() != 0)
    {
        // With 250 bytes waiting and a buffer of 100, n is 100; with a buffer of 400, n is 250 and
        // the read completes short instead of waiting for more.
        const std::size_t n = std::min(buffer.size, m_backlog.GetUsedSize());
        m_backlog.Read(buffer.data, 0, n);
        Post(handler, Success, n);
    }
    else if (m_receiveFailure)
        Post(handler, m_receiveFailure->cause, 0);
    else
        m_parkedRead = ParkedRead{buffer, handler};
    StartReceive();
}

void StunTcpTransportProtocolRouter::AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& bytes,
                                                        const StunIoCompletion& handler)
{
    QueueSend(QueuedSend{QueuedSend::Kind::Write, bytes, StunTransportSendCompletion(), handler,
                         StunShutdownCompletion()});
}

void StunTcpTransportProtocolRouter::AsyncShutdownWriteImpl(const StunShutdownCompletion& handler)
{
    QueueSend(QueuedSend{QueuedSend::Kind::Shutdown, Utility::ConstBufferDescriptor(), StunTransportSendCompletion(),
                         StunIoCompletion(), handler});
}

void StunTcpTransportProtocolRouter::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_transport->Close();
}

void StunTcpTransportProtocolRouter::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_transport->Abort();
}

void StunTcpTransportProtocolRouter::ReclaimImpl(const StunTransportReclaimCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // An empty handler is replaced by one that does nothing, so the transport is always given
    // something it can call.
    m_transport->Reclaim(handler ? handler : StunTransportReclaimCompletion([] {}));
}

void StunTcpTransportProtocolRouter::StartReceive()
{
    // A stored failure ends receiving for good: a transport at end of stream would
    // otherwise complete every new receive at once, for ever.
    if (m_receiving || m_backlog.GetUsedSize() != 0 || m_receiveFailure || m_handedOver)
        return;
    // Without a parked read or a live STUN handler nobody wants the bytes, so they are left in the
    // transport.
    if (!m_parkedRead && m_stunHandler.expired())
        return;
    ArmReceive();
}

boost::shared_ptr<StunTransportProtocolRouterBase> StunTcpTransportProtocolRouter::GetSelf()
{
    // shared_from_this needs the object to be owned by a shared_ptr already, which Create ensures.
    return shared_from_this();
}

void StunTcpTransportProtocolRouter::ArmAfterBatch()
{
    StartReceive();
}

// Sorts the result of one receive under the mutex and collects the resulting handler calls in a
// batch, which is posted at the end so that no handler runs with the mutex held.
void StunTcpTransportProtocolRouter::ReceiveCompletion(const StunTransportErrorPtr& error, StunPacketType type,
                                                       const StunEndPoint& local,
                                                       const boost::optional<StunTransportId>& transportId,
                                                       Utility::ConstBufferDescriptor buffer, std::size_t offset,
                                                       std::size_t length)
{
    Threading::ScopedLock lock(m_mutex);
    Batch batch = TakeBatch();
    const StunTransportId id =
        transportId ? *transportId : StunTransportId(local, m_transport->GetRemoteEndPoint());
    // Locked once for the whole call. The lambdas below capture this shared_ptr, so the handler
    // object lives until they have run, even if it is cleared or released meanwhile.
    const boost::shared_ptr<IStunProtocol> protocol = m_stunHandler.lock();

    if (error)
    {
        // Whatever was being read: both users of the stream hear of its end, and the
        // bytes of the failed read are nobody's (the failure says they are not whole).
        if (!m_receiveFailure)
            m_receiveFailure = error;
        if (m_parkedRead)
        {
            batch.AddCompletion(m_parkedRead->handler, error->cause, 0);
            m_parkedRead.reset();
        }
        if (protocol)
            batch.AddCall([protocol, error, local, id] { protocol->OnTransportError(error, local, id); });
    }
    else
    {
        std::size_t stunLength = length;
        // The transport did not say what the bytes are, so they are tested here. A length of 0
        // means no STUN packet, and the bytes count as application data.
        if (type == StunPacketType::Unclassified)
        {
            stunLength = IsStunPacket(buffer, offset, length, m_requireFingerprint);
            type = stunLength != 0 ? StunPacketType::Stun : StunPacketType::ApplicationData;
        }
        if (type == StunPacketType::ApplicationData)
        {
            // An empty frame carries nothing: a read that got 0 bytes without an
            // error would look like the end of the stream to its reader.
            if (m_applicationDataEnabled && length != 0)
            {
                // If 1500 bytes arrive for a parked buffer of 1000, the read completes with 1000,
                // offset moves on by 1000, and the remaining 500 go to the backlog. Those 500 then
                // hold back the next receive until they are read or discarded.
                if (m_parkedRead)
                {
                    const std::size_t n = std::min(length, m_parkedRead->buffer.size);
                    if (n > 0)
                        std::memcpy(m_parkedRead->buffer.data, buffer.data + offset, n);
                    batch.AddCompletion(m_parkedRead->handler, Success, n);
                    m_parkedRead.reset();
                    offset += n;
                    length -= n;
                }
                if (length != 0)
                    m_backlog.Write(m_backlog.GetUsedSize(), buffer.data, offset, length);
            }
        }
        else if (protocol)
        {
            // The type's class bits 0x0110 read 0x0100 for a success response.
            if (m_handOver && stunLength >= 2 && (buffer.data[offset] & 0x01) == 0x01 &&
                (buffer.data[offset + 1] & 0x10) == 0)
                m_handedOver = true;
            // The call runs after this function has returned, so it gets its own copy of the
            // message, kept alive by the lambda, and does not depend on the receive buffer.
            const boost::shared_ptr<Utility::SimpleBuffer> copy =
                boost::make_shared<Utility::SimpleBuffer>(buffer.data + offset, stunLength);
            batch.AddCall([protocol, id, copy] {
                protocol->Receive(id, Utility::ConstBufferDescriptor(*copy), 0, copy->GetSize());
            });
        }
    }
    PostBatch(std::move(batch));
}

void StunTcpTransportProtocolRouter::QueueSend(const QueuedSend& send)
{
    Threading::ScopedLock lock(m_mutex);
    m_sendQueue.push_back(send);
    // A size of 1 means the queue was empty and no send is outstanding. Otherwise the item waits
    // for OnSendCompleted, which keeps the stream in queue order and its messages unmixed.
    if (m_sendQueue.size() == 1)
        RunSends();
}

// Returns after handing over one item, which stays at the front until OnSendCompleted removes it.
// Once a send failure is stored the loop instead drains the whole queue, and each item gets that
// same error with 0 bytes.
void StunTcpTransportProtocolRouter::RunSends()
{
    namespace ph = boost::placeholders;
    while (!m_sendQueue.empty())
    {
        const QueuedSend& front = m_sendQueue.front();
        if (m_sendFailure)
        {
            PostSendResult(front, m_sendFailure, 0);
            m_sendQueue.pop_front();
            continue;
        }
        // The completion holds the router weakly, so an outstanding send does not keep it alive;
        // the destructor answers that item instead.
        const auto completion = boost::bind(&StunTcpTransportProtocolRouter::OnSendCompleted,
                                            Utility::WeakHandler<StunTcpTransportProtocolRouter>(this), ph::_1,
                                            ph::_2);
        switch (front.kind)
        {
        case QueuedSend::Kind::Stun:
            m_transport->AsyncSend(StunPacketType::Stun, front.bytes, m_transport->GetRemoteEndPoint(), completion);
            break;
        case QueuedSend::Kind::Write:
            m_transport->AsyncSend(StunPacketType::ApplicationData, front.bytes, m_transport->GetRemoteEndPoint(),
                                   completion);
            break;
        case QueuedSend::Kind::Shutdown:
            m_transport->AsyncShutdownSend(completion);
            break;
        }
        return;
    }
}

// Calls the finished item's handler first, then records a failure, removes the item and starts the
// next. If the first of three items breaks the stream, its handler is called here, and RunSends
// posts the same error to the other two.
void StunTcpTransportProtocolRouter::OnSendCompleted(const StunTransportErrorPtr& error, std::size_t bytes)
{
    QueuedSend finished;
    {
        Threading::ScopedLock lock(m_mutex);
        // The item is taken out but its emptied entry stays at the front during the handler call.
        // A send queued by the handler therefore lands second, and QueueSend does not start it
        // early; RunSends below does. Removing the entry here would let two sends overlap.
        finished = m_sendQueue.front();
        m_sendQueue.front().stunHandler.clear();
        m_sendQueue.front().writeHandler.clear();
        m_sendQueue.front().shutdownHandler.clear();
    }
    CheckOutsideLock();
    CallSendHandler(finished, error, bytes);
    Threading::ScopedLock lock(m_mutex);
    // A refusal of one message leaves the stream as it was; anything else broke it.
    if (error && error->scope != StunTransportErrorScope::Message && !m_sendFailure)
        m_sendFailure = error;
    m_sendQueue.pop_front();
    RunSends();
}

// The bind copies the item, so the caller may remove it from the queue straight away.
void StunTcpTransportProtocolRouter::PostSendResult(const QueuedSend& send, const StunTransportErrorPtr& error,
                                                    std::size_t bytes)
{
    boost::asio::post(m_transport->GetIoService(),
                      boost::bind(&StunTcpTransportProtocolRouter::CallSendHandler, send, error, bytes));
}

// Static, so a posted call needs no router and still runs after the destructor has posted it. At
// most one of the three handlers is set, and an emptied item calls none. Only the STUN handler
// gets the whole error object; the other two get its cause.
void StunTcpTransportProtocolRouter::CallSendHandler(const QueuedSend& send, const StunTransportErrorPtr& error,
                                                     std::size_t bytes)
{
    const boost::system::error_code cause = error ? error->cause : Success;
    if (send.stunHandler)
        send.stunHandler(error, bytes);
    else if (send.writeHandler)
        send.writeHandler(cause, bytes);
    else if (send.shutdownHandler)
        send.shutdownHandler(cause);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
