#pragma once

// The TCP router: one stream transport shared between the STUN stack and one
// application-data user (see IStunTcpTransportProtocolRouter for what it promises).
// It keeps at most one receive outstanding, and only while the STUN handler is live
// or a read is parked, no byte waits in the backlog and no receive failure is
// stored; the calls that one receive leads to are posted as one batch, and the next
// receive is armed only after that batch has run. The router writes no log lines;
// its mutex is at the transport's level + 1.

#include "IO/RingByteBuffer.h"
#include "Net/Stun/IStunTcpTransportProtocolRouter.h"
#include "Net/Stun/StunTransportProtocolRouterBase.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <deque>

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTcpTransportProtocolRouter : public IStunTcpTransportProtocolRouter,
                                       public StunTransportProtocolRouterBase,
                                       public boost::enable_shared_from_this<StunTcpTransportProtocolRouter>
{
public:
    // A new router: no handler, application data disabled, not receiving.
    static boost::shared_ptr<StunTcpTransportProtocolRouter> Create(const IStunTransportProtocolPtr& transport);

    // Through Create.
    explicit StunTcpTransportProtocolRouter(const IStunTransportProtocolPtr& transport);
    // Releases the transport; a parked read and every queued sending operation (the
    // one with the transport included, whose completion can no longer arrive)
    // complete, posted, with the operation-aborted error.
    ~StunTcpTransportProtocolRouter() override;

    // Bytes waiting in the backlog, and its storage: for tests and measurements.
    std::size_t GetBacklogSize();
    std::size_t GetBacklogCapacity();

private:
    struct ParkedRead
    {
        Utility::MutableBufferDescriptor buffer;
        StunIoCompletion handler;
    };
    struct QueuedSend
    {
        enum class Kind
        {
            Stun,
            Write,
            Shutdown,
        };
        Kind kind;
        Utility::ConstBufferDescriptor bytes;
        StunTransportSendCompletion stunHandler;
        StunIoCompletion writeHandler;
        StunShutdownCompletion shutdownHandler;
    };
    StunAddressFamily GetAddressFamilyImpl() override;
    StunEndPoint GetLocalEndPointImpl() override;
    StunEndPoint GetRemoteEndPointImpl() override;
    std::string GetDescriptionImpl() override;
    bool HasStunHandlerImpl() override;
    void SetStunHandlerImpl(const boost::weak_ptr<IStunProtocol>& handler, bool requireFingerprint) override;
    void SetHandOverImpl(bool handOver) override;
    void ClearStunHandlerImpl() override;
    void StartImpl() override;
    void AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes,
                                  const StunTransportSendCompletion& handler) override;
    bool IsApplicationDataEnabledImpl() override;
    void EnableApplicationDataImpl() override;
    void DisableApplicationDataImpl() override;
    void CancelApplicationDataReadImpl() override;
    void AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& handler) override;
    void AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& bytes, const StunIoCompletion& handler) override;
    void AsyncShutdownWriteImpl(const StunShutdownCompletion& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void ReclaimImpl(const StunTransportReclaimCompletion& handler) override;

    // The arming rule; under the mutex.
    void StartReceive();
    void ArmAfterBatch() override;
    boost::shared_ptr<StunTransportProtocolRouterBase> GetSelf() override;
    void ReceiveCompletion(const StunTransportErrorPtr& error, StunPacketType type, const StunEndPoint& local,
                           const boost::optional<StunTransportId>& transportId, Utility::ConstBufferDescriptor buffer,
                           std::size_t offset, std::size_t length) override;

    void QueueSend(const QueuedSend& send);
    // Fails the items at the front while a send failure is stored, then hands the
    // front to the transport; under the mutex.
    void RunSends();
    void OnSendCompleted(const StunTransportErrorPtr& error, std::size_t bytes);
    // The item's handler with the error (null: success) and bytes, posted.
    void PostSendResult(const QueuedSend& send, const StunTransportErrorPtr& error, std::size_t bytes);
    static void CallSendHandler(const QueuedSend& send, const StunTransportErrorPtr& error, std::size_t bytes);

    boost::weak_ptr<IStunProtocol> m_stunHandler;
    bool m_requireFingerprint;
    bool m_handOver;
    // A success response arrived with handOver set: nothing is read any more.
    bool m_handedOver;
    bool m_applicationDataEnabled;
    IO::RingByteBuffer m_backlog;
    boost::optional<ParkedRead> m_parkedRead;
    std::deque<QueuedSend> m_sendQueue;
    StunTransportErrorPtr m_receiveFailure;
    StunTransportErrorPtr m_sendFailure;
};

typedef boost::shared_ptr<StunTcpTransportProtocolRouter> StunTcpTransportProtocolRouterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
