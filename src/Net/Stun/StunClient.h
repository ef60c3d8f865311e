#pragma once

#include "IO/UserIOWorkItemQueue.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/IStunClientLayer.h"
#include "Net/Stun/IStunClientRequestRetransmitter.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunClientServerBase.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/container/flat_map.hpp>
#include <boost/enable_shared_from_this.hpp>

#include <map>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// The client engine on top of its layer stack. Sends run in call order on the
// client's work queue; outcomes and indications run on the thread that produced
// them. Made with make_shared.
class StunClient : public StunClientServerBase,
                   public IStunClient,
                   public IStunClientUpperLayer,
                   public boost::enable_shared_from_this<StunClient>
{
public:
    // layers bottom first: index 0 sits on the transaction manager.
    StunClient(const std::vector<IStunClientLayerPtr>& layers, const IStunClientLowerLayerPtr& lowerLayer,
               const IStunClientRequestRetransmitterPtr& retransmitter, const IStunProtocolHandlerPtr& protocolHandler,
               const IStunProtocolPtr& protocol, const IStunTransportManagerPtr& transportManager,
               const IStunTransportProtocolFactoryPtr& transportProtocolFactory, const IStunVocabularyPtr& vocabulary);

    void AddRequestMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                              const StunIndicationHandler& handler) override;
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) override;
    void Start() override;
    void Stop() override;
    void SendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                     const StunRequestCompletion& completion) override;
    void RetransmitRequest(const IStunMessagePtr& request) override;
    void SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication) override;

    bool HasLowerLayer() const override { return true; }
    void SetLowerLayer(const IStunClientLowerLayerPtr&) override {}
    void OnIndicationReceived(const StunTransactionPtr& transaction) override;
    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;
    void OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code) override;

    // Requests sent and not yet completed.
    std::size_t GetPendingCount();

private:
    void DoSendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                       const StunRequestCompletion& completion);
    void DoRetransmitRequest(const IStunMessagePtr& request);
    void DoSendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication);
    StunRequestCompletion TakeCompletion(const StunTransactionPtr& transaction, bool completed);
    void OnResponse(const StunTransactionPtr& transaction, bool error);

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    std::map<StunMessageMethod, StunIndicationHandler> m_indicationHandlers;
    // Our own requests in flight, a few at a time: a sorted vector keeps its room,
    // so that a request costs no node of its own.
    boost::container::flat_map<StunTransactionPtr, StunRequestCompletion> m_pendingRequests;
    boost::shared_ptr<IO::UserIOWorkItemQueue> m_workQueue;
    std::vector<IStunClientLowerLayerPtr> m_lowerLayers;
    IStunClientLowerLayerPtr m_topLayer;
    IStunClientRequestRetransmitterPtr m_retransmitter;
    IStunProtocolPtr m_protocol;
    IStunVocabularyPtr m_vocabulary;
};

typedef boost::shared_ptr<StunClient> StunClientPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
