/*
 * Carries a request, its response and the observers of the exchange. Both notifications walk a
 * copy of the observer list, taken under the mutex, and skip observers that no longer exist. They
 * pass shared_from_this, so a shared_ptr must own the transaction by then.
 */
#include "Net/Stun/StunTransaction.h"

#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransaction::StunTransaction(const StunTransportId& transportId, const IStunMessagePtr& request)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_transportId(transportId)
    , m_request(request)
    , m_completed(false)
{
}

void StunTransaction::SetResponse(const StunTransportId& transportId, const IStunMessagePtr& response)
{
    // The request's own id (text too) is not copied again.
    if (transportId == m_transportId && transportId.text == m_transportId.text)
        m_responseTransportId = boost::none;
    else
        m_responseTransportId = transportId;
    m_response = response;
}

void StunTransaction::AddObserver(const IStunTransactionObserverPtr& observer)
{
    Threading::ScopedLock lock(m_mutex);
    m_observers.push_back(observer);
}

// Removes one entry per call, so an observer added twice must be removed twice.
void StunTransaction::RemoveObserver(const IStunTransactionObserverPtr& observer)
{
    Threading::ScopedLock lock(m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it)
    {
        if (it->lock() == observer)
        {
            m_observers.erase(it);
            return;
        }
    }
}

StunTransaction::Observers StunTransaction::CopyObservers()
{
    Threading::ScopedLock lock(m_mutex);
    return m_observers;
}

void StunTransaction::NotifyCompleted()
{
    if (m_completed)
        return;
    // Set before the calls, so an observer that calls NotifyCompleted again does not start a
    // second round. An observer removed during the round is still called if it is alive, because
    // the copy holds it.
    m_completed = true;
    for (const auto& entry : CopyObservers())
        if (const IStunTransactionObserverPtr observer = entry.lock())
            observer->OnTransactionCompleted(shared_from_this());
}

void StunTransaction::NotifyRemoved()
{
    for (const auto& entry : CopyObservers())
        if (const IStunTransactionObserverPtr observer = entry.lock())
            observer->OnTransactionRemoved(shared_from_this());
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
