#pragma once

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunServerLowerLayer.h"
#include "Net/Stun/IStunVocabulary.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The bottom of a server stack: wraps each received request or indication in a
// transaction and passes it up, and sends what comes down. It keeps no transactions
// and no responses: a retransmitted request is handled again from scratch.
class StunServerTransactionManager : public IStunServerLowerLayer,
                                     public IStunProtocolHandler,
                                     public boost::enable_shared_from_this<StunServerTransactionManager>
{
public:
    StunServerTransactionManager(const IStunProtocolPtr& protocol, const IStunVocabularyPtr& vocabulary);

    bool HasUpperLayer() const override;
    void SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer) override;
    void SendIndication(const StunTransactionPtr& transaction) override;
    void SendResponse(const StunTransactionPtr& transaction) override;

    void OnStunMessage(const StunTransportId& transportId, const IStunMessagePtr& message) override;
    void OnTransportFailed(const StunEndPoint& local, StunFailureCode code) override;
    void OnRemoteFailed(const StunEndPoint& local, const StunEndPoint& remote, StunFailureCode code) override;

private:
    const IStunProtocolPtr m_protocol;
    const IStunVocabularyPtr m_vocabulary;
    // Written once while the stack is linked, before traffic.
    boost::weak_ptr<IStunServerUpperLayer> m_upperLayer;
};

typedef boost::shared_ptr<StunServerTransactionManager> StunServerTransactionManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
