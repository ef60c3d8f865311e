#pragma once

#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "IO/IOService.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunServer.h"
#include "Net/Stun/IStunServerLayer.h"
#include "Net/Stun/IStunServerLowerLayer.h"
#include "Net/Stun/IStunServerUpperLayer.h"
#include "Net/Stun/IStunTransportManager.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunClientServerBase.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunTransactionId.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <map>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// The top of a server stack: dispatches requests and indications to the handlers
// registered per method, keeps the requests whose answer comes later, and reports
// transport failures to the failure handler. Always owned by a shared pointer.
//
// A request kept for a later answer expires after PendingRequestLifetime, longer
// than any client waits for its answer: an application that never answers leaves
// nothing behind, and a late SendResponse for it sends nothing.
class StunServer : public StunClientServerBase,
                   public IStunServer,
                   public IStunServerUpperLayer,
                   public boost::enable_shared_from_this<StunServer>
{
public:
    static const Chrono::steady_clock::duration PendingRequestLifetime;

    // lowerLayer and protocolHandler are the same server transaction manager, made on
    // the same protocol and vocabulary. layers are linked above it, bottom first.
    StunServer(const std::vector<IStunServerLayerPtr>& layers, const IStunServerLowerLayerPtr& lowerLayer,
               const IStunProtocolHandlerPtr& protocolHandler, const IStunProtocolPtr& protocol,
               const IStunTransportManagerPtr& transportManager,
               const IStunTransportProtocolFactoryPtr& transportProtocolFactory,
               const IStunVocabularyPtr& vocabulary, bool stopTransportsOnStop);

    void AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                           const StunServerRequestHandler& handler) override;
    void AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                              const StunServerIndicationHandler& handler) override;
    void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) override;
    void SetFailureHandler(const StunServerFailureHandler& handler) override;
    void Start() override;
    void Stop() override;
    void SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication) override;
    void SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response) override;

    bool HasLowerLayer() const override { return true; }
    void SetLowerLayer(const IStunServerLowerLayerPtr&) override {}
    bool OnRequest(const StunTransactionPtr& transaction) override;
    void OnIndication(const StunTransactionPtr& transaction) override;
    void OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                   StunFailureCode code) override;

    // Requests handed to a handler and neither answered nor expired.
    std::size_t GetPendingRequestCount();

private:
    typedef Chrono::steady_clock::time_point time_point;

    struct PendingRequest
    {
        StunTransactionPtr transaction;
        time_point expiry;
    };

    void StorePending(const StunTransactionPtr& transaction);
    StunTransactionPtr TakePending(const StunTransactionId& id);
    // Under the mutex.
    void DropExpired(const time_point& now);
    // Under the mutex: the entry and its expiry item, whose id views the request's
    // bytes and would hold them to the end of the lifetime.
    void ErasePending(std::map<StunTransactionId, PendingRequest>::iterator entry);
    void ArmExpiryTimer();
    void OnExpiryTimer(const boost::system::error_code& error);
    void Complete(const StunTransactionPtr& transaction, const IStunMessagePtr& response);

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_ioService;
    std::map<std::uint32_t, StunServerRequestHandler> m_requestHandlers;
    std::map<std::uint32_t, StunServerIndicationHandler> m_indicationHandlers;
    StunServerFailureHandler m_failureHandler;
    std::map<StunTransactionId, PendingRequest> m_pendingRequests;
    // When each pending entry is due, in order; an entry leaves with its item.
    std::multimap<time_point, StunTransactionId> m_expiries;
    // The nodes of the entry and item erased last, kept for the next request: a
    // request answered at once then stores and erases its entry without allocating.
    std::map<StunTransactionId, PendingRequest>::node_type m_sparePending;
    std::multimap<time_point, StunTransactionId>::node_type m_spareExpiry;
    IO::IManagedTimerPtr m_expiryTimer;
    bool m_expiryTimerArmed;
    std::vector<IStunServerLowerLayerPtr> m_stack;
    IStunServerLowerLayerPtr m_topLayer;
    const IStunProtocolPtr m_protocol;
    const IStunVocabularyPtr m_vocabulary;
};

typedef boost::shared_ptr<StunServer> StunServerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
