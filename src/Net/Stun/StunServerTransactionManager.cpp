/*
 * Joins the protocol to the layers above it. An incoming message becomes a transaction holding the
 * message and its transport id; the upper layers work on that, and the id takes the answer back
 * the way the request came. A response goes out straight from OnStunMessage when OnRequest returns
 * true, or through SendResponse when it is given later.
 */
#include "Net/Stun/StunServerTransactionManager.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunServerTransactionManager::StunServerTransactionManager(const IStunProtocolPtr& protocol,
                                                           const IStunVocabularyPtr& vocabulary)
    : m_protocol(protocol), m_vocabulary(vocabulary)
{
}

bool StunServerTransactionManager::HasUpperLayer() const
{
    return !m_upperLayer.expired();
}

void StunServerTransactionManager::SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer)
{
    m_upperLayer = upperLayer;
}

void StunServerTransactionManager::SendIndication(const StunTransactionPtr& transaction)
{
    // An outgoing indication sits in the transaction's request slot, just as a received one does.
    m_protocol->Send(transaction->GetTransportId(), transaction->GetRequest(), m_vocabulary);
}

void StunServerTransactionManager::SendResponse(const StunTransactionPtr& transaction)
{
    m_protocol->Send(transaction->GetTransportId(), transaction->GetResponse(), m_vocabulary);
}

void StunServerTransactionManager::OnStunMessage(const StunTransportId& transportId, const IStunMessagePtr& message)
{
    IStunServerUpperLayerPtr upperLayer = m_upperLayer.lock();
    if (!upperLayer)
        return;
    StunTransactionPtr transaction = boost::make_shared<StunTransaction>(transportId, message);
    // The protocol hands this side requests and indications only.
    if (message->GetClass() != StunMessageClass::Request)
    {
        upperLayer->OnIndication(transaction);
        return;
    }
    // True promises that a response has been set on the transaction; on false nothing is sent from
    // here.
    if (upperLayer->OnRequest(transaction))
        m_protocol->Send(transaction->GetTransportId(), transaction->GetResponse(), m_vocabulary);
}

void StunServerTransactionManager::OnTransportFailed(const StunEndPoint& local, StunFailureCode code)
{
    // boost::none says that the whole local transport failed, not the path to one peer, which
    // OnRemoteFailed reports.
    if (IStunServerUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnFailure(local, boost::none, code);
}

void StunServerTransactionManager::OnRemoteFailed(const StunEndPoint& local, const StunEndPoint& remote,
                                                  StunFailureCode code)
{
    if (IStunServerUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnFailure(local, remote, code);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
