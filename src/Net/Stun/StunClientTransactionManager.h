#pragma once

#include "Net/Stun/IStunClientLowerLayer.h"
#include "Net/Stun/IStunClientUpperLayer.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunTransactionObserver.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunTransaction.h"
#include "Net/Stun/StunTransactionId.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/container/flat_map.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <map>

namespace Tavrin {
namespace Net {
namespace Stun {

// The bottom of every client stack: requests and indications go to the protocol,
// responses come back to their transaction, transport failures fail the transactions
// of the broken transport. A response belongs to a transaction only when it carries
// its id and comes from the remote the request went to: an id alone is no proof of
// who answered. Made with make_shared.
class StunClientTransactionManager : public IStunClientLowerLayer,
                                     public IStunProtocolHandler,
                                     public IStunTransactionObserver,
                                     public boost::enable_shared_from_this<StunClientTransactionManager>
{
public:
    StunClientTransactionManager(const IStunProtocolPtr& protocol, const IStunVocabularyPtr& vocabulary);

    bool HasUpperLayer() const override { return !m_upperLayer.expired(); }
    void SetUpperLayer(const IStunClientUpperLayerPtr& upperLayer) override { m_upperLayer = upperLayer; }
    void SendRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;

    void OnStunMessage(const StunTransportId& transportId, const IStunMessagePtr& message) override;
    void OnTransportFailed(const StunEndPoint& local, StunFailureCode code) override;
    void OnRemoteFailed(const StunEndPoint& local, const StunEndPoint& remote, StunFailureCode code) override;

    void OnTransactionCompleted(const StunTransactionPtr&) override {}
    void OnTransactionRemoved(const StunTransactionPtr& transaction) override;

    // Transactions stored and not yet removed.
    std::size_t GetTransactionCount();

private:
    template <typename Selects>
    void FailTransactions(Selects selects, StunFailureCode code);

    Utility::HierarchicalMutex m_mutex;
    // Our own requests in flight, by transaction id: a sorted vector keeps its room,
    // so that a request costs no node of its own.
    boost::container::flat_map<StunTransactionId, StunTransactionPtr> m_transactions;
    IStunProtocolPtr m_protocol;
    IStunVocabularyPtr m_vocabulary;
    boost::weak_ptr<IStunClientUpperLayer> m_upperLayer;
};

typedef boost::shared_ptr<StunClientTransactionManager> StunClientTransactionManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
