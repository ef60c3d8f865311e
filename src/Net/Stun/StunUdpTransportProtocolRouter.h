#pragma once

// The UDP router: one UDP transport shared between STUN routes and application-data
// routes (see IStunUdpTransportProtocolRouter for what it promises). It keeps at
// most one receive outstanding, and only while a STUN route is live (and no
// transport-wide receive error is stored) or a read is parked; the calls that one
// received datagram or error leads to are posted as one batch, and the next receive
// is armed only after that batch has run, so batches never overlap. A route keeps
// at most MaxQueuedDatagrams unread datagrams. While a full route's reader is busy
// with a datagram it was handed (it comes back with its next read when done), the
// socket is not read: a burst beyond the queue waits in the socket's buffer rather
// than being lost on a reader that is only a little behind. A full route whose
// reader is not busy so (it has never read, is parked or had an error) holds nobody
// up: what arrives for it is dropped and counted, while the socket goes on being
// read for the other routes. The router writes no log lines; its mutex is at the
// transport's level + 1.

#include "Net/Stun/IStunUdpTransportProtocolRouter.h"
#include "Net/Stun/StunTransportProtocolRouterBase.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

class StunUdpTransportProtocolRouter : public IStunUdpTransportProtocolRouter,
                                       public StunTransportProtocolRouterBase,
                                       public boost::enable_shared_from_this<StunUdpTransportProtocolRouter>
{
public:
    static constexpr std::size_t MaxQueuedDatagrams = 10;

    // A new router: no routes, not receiving.
    static boost::shared_ptr<StunUdpTransportProtocolRouter> Create(const IStunTransportProtocolPtr& transport);

    // Through Create.
    explicit StunUdpTransportProtocolRouter(const IStunTransportProtocolPtr& transport);
    // Releases the transport without closing it; what is still parked or queued
    // completes with the operation-aborted error, and a queued Reclaim is made.
    ~StunUdpTransportProtocolRouter() override;

    // Datagrams and error entries dropped so far because their route was full.
    std::uint64_t GetDroppedDatagramCount();

private:
    struct StunRouteRecord
    {
        boost::weak_ptr<IStunProtocol> handler;
        bool requireFingerprint;
    };
    struct PendingReceive
    {
        Utility::MutableBufferDescriptor buffer;
        UdpEndPoint* sender;
        StunIoCompletion handler;
    };
    struct ReceivedDatagram
    {
        boost::system::error_code error;
        boost::optional<StunEndPoint> remote;
        Utility::SimpleBuffer data;
    };
    struct ApplicationDataRouteRecord
    {
        boost::optional<PendingReceive> pendingReceive;
        std::deque<ReceivedDatagram> receivedDatagrams;
        // The reader was handed a datagram and has not come back with its next read.
        bool readerBusy = false;
    };
    // One send (STUN or application data) or reclaim in the send queue.
    struct QueuedSend
    {
        enum class Kind
        {
            Stun,
            ApplicationData,
            Reclaim,
        };
        Kind kind;
        Utility::ConstBufferDescriptor bytes;
        StunEndPoint remote;
        StunTransportSendCompletion stunHandler;
        StunIoCompletion dataHandler;
        StunTransportReclaimCompletion reclaimHandler;
    };
    StunAddressFamily GetAddressFamilyImpl() override;
    StunEndPoint GetLocalEndPointImpl() override;
    std::string GetDescriptionImpl() override;
    std::size_t GetMaxMessageSizeImpl() override;
    bool HasStunRouteImpl(const StunRouteKey& key) override;
    void AddStunRouteImpl(const StunRouteKey& key, const boost::weak_ptr<IStunProtocol>& handler,
                          bool requireFingerprint) override;
    void RemoveStunRouteImpl(const StunRouteKey& key) override;
    void StartImpl() override;
    void AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                                  const StunTransportSendCompletion& handler) override;
    bool HasApplicationDataRouteImpl(const StunRouteKey& key) override;
    void AddApplicationDataRouteImpl(const StunRouteKey& key) override;
    void RemoveApplicationDataRouteImpl(const StunRouteKey& key) override;
    void CancelApplicationDataReadImpl(const StunRouteKey& key) override;
    void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint* sender,
                              const StunIoCompletion& handler) override;
    void AsyncSendToImpl(const Utility::ConstBufferDescriptor& bytes, const UdpEndPoint& remote,
                         const StunIoCompletion& handler) override;
    void AsyncReceiveImpl(const StunEndPoint& remote, const Utility::MutableBufferDescriptor& buffer,
                          const StunIoCompletion& handler) override;
    void AsyncSendImpl(const StunEndPoint& remote, const Utility::ConstBufferDescriptor& bytes,
                       const StunIoCompletion& handler) override;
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
    void DeliverDatagram(ApplicationDataRouteRecord& route, const StunEndPoint& remote,
                         const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t length,
                         Batch& batch);
    void DeliverError(ApplicationDataRouteRecord& route, const boost::system::error_code& cause,
                      const boost::optional<StunTransportId>& transportId, Batch& batch);
    // A new entry at the back of the route's queue, or null (the arrival dropped and
    // counted) when the route is full.
    ReceivedDatagram* Enqueue(ApplicationDataRouteRecord& route);

    void Read(const StunRouteKey& key, const Utility::MutableBufferDescriptor& buffer, UdpEndPoint* sender,
              const StunIoCompletion& handler);
    void QueueSend(const QueuedSend& send);
    // Hands the front of the send queue to the transport, after running any reclaims
    // at its front; under the mutex.
    void RunSends();
    void OnSendCompleted(const StunTransportErrorPtr& error, std::size_t bytes);

    std::map<StunRouteKey, StunRouteRecord> m_stunRoutes;
    std::map<StunRouteKey, ApplicationDataRouteRecord> m_applicationDataRoutes;
    std::deque<QueuedSend> m_sendQueue;
    StunTransportErrorPtr m_receiveError;
    std::uint64_t m_droppedDatagrams;
};

typedef boost::shared_ptr<StunUdpTransportProtocolRouter> StunUdpTransportProtocolRouterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
