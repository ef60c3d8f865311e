/*
 * Matches incoming responses to the requests that caused them. SendRequest stores a transaction by
 * id, OnStunMessage looks it up and reports the result to the upper layer, and the entry goes when
 * the transaction is removed or its transport fails. The mutex guards the map alone and is
 * released before the protocol or the upper layer is called.
 */
#include "Net/Stun/StunClientTransactionManager.h"

#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientTransactionManager::StunClientTransactionManager(const IStunProtocolPtr& protocol,
                                                           const IStunVocabularyPtr& vocabulary)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_protocol(protocol)
    , m_vocabulary(vocabulary)
{
}

void StunClientTransactionManager::SendRequest(const StunTransactionPtr& transaction)
{
    {
        Threading::ScopedLock lock(m_mutex);
        // Stored before sending, because the response may arrive on another thread before Send
        // returns. A second request with the same id would replace the first entry.
        m_transactions[transaction->GetRequest()->GetTransactionId()] = transaction;
    }
    // Observing is what brings OnTransactionRemoved, and with it the erasure of the entry.
    // shared_from_this needs this object to be owned by a shared pointer already.
    transaction->AddObserver(shared_from_this());
    m_protocol->Send(transaction->GetTransportId(), transaction->GetRequest(), m_vocabulary);
}

void StunClientTransactionManager::SendIndication(const StunTransactionPtr& transaction)
{
    m_protocol->Send(transaction->GetTransportId(), transaction->GetRequest(), m_vocabulary);
}

void StunClientTransactionManager::OnStunMessage(const StunTransportId& transportId, const IStunMessagePtr& message)
{
    const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock();
    if (!upperLayer)
        return;
    if (message->GetClass() == StunMessageClass::Indication)
    {
        // An indication matches no stored request, so it gets a transaction of its own with the
        // message as its request.
        upperLayer->OnIndicationReceived(boost::make_shared<StunTransaction>(transportId, message));
        return;
    }

    StunTransactionPtr transaction;
    {
        Threading::ScopedLock lock(m_mutex);
        const auto it = m_transactions.find(message->GetTransactionId());
        // An answer to an unknown id, such as a late duplicate after the transaction was removed,
        // is ignored.
        if (it == m_transactions.end())
            return;
        // Anyone who saw the request could answer it from elsewhere.
        if (it->second->GetTransportId().remote != transportId.remote)
            return;
        // The copy keeps the transaction alive once the lock is gone. The upper layer is called
        // unlocked, so it may remove the transaction, which takes this mutex again. Until then the
        // entry stays and can match a further response.
        transaction = it->second;
    }
    transaction->SetResponse(transportId, message);
    if (message->GetClass() == StunMessageClass::SuccessResponse)
        upperLayer->OnTransactionSucceeded(transaction);
    else
        upperLayer->OnTransactionErrorResponse(transaction);
}

// Works in two passes: selected entries move from the map to a list under the lock, then each is
// reported without it. With entries A, B and C where A and C match, the map keeps B and two
// failures are reported. Without an upper layer nothing is erased.
template <typename Selects>
void StunClientTransactionManager::FailTransactions(Selects selects, StunFailureCode code)
{
    const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock();
    if (!upperLayer)
        return;
    std::vector<StunTransactionPtr> failed;
    {
        Threading::ScopedLock lock(m_mutex);
        for (auto it = m_transactions.begin(); it != m_transactions.end();)
        {
            if (selects(it->second->GetTransportId()))
            {
                failed.push_back(it->second);
                // Erasing invalidates the iterator in a flat_map, so the loop continues from the
                // one returned.
                it = m_transactions.erase(it);
            }
            else
                ++it;
        }
    }
    for (const StunTransactionPtr& transaction : failed)
        upperLayer->OnTransactionFailed(transaction, code);
}

void StunClientTransactionManager::OnTransportFailed(const StunEndPoint& local, StunFailureCode code)
{
    // Matches on the local end point alone, so requests to different remotes fail together;
    // OnRemoteFailed narrows this to one remote.
    FailTransactions([&local](const StunTransportId& id) { return id.local == local; }, code);
}

void StunClientTransactionManager::OnRemoteFailed(const StunEndPoint& local, const StunEndPoint& remote,
                                                  StunFailureCode code)
{
    FailTransactions([&](const StunTransportId& id) { return id.local == local && id.remote == remote; }, code);
}

void StunClientTransactionManager::OnTransactionRemoved(const StunTransactionPtr& transaction)
{
    Threading::ScopedLock lock(m_mutex);
    // Does nothing if the entry is already gone, as after FailTransactions.
    m_transactions.erase(transaction->GetRequest()->GetTransactionId());
}

std::size_t StunClientTransactionManager::GetTransactionCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_transactions.size();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
