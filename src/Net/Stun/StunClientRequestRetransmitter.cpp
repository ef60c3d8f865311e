/*
 * Drives the resending of requests and decides when one has timed out. SendRequest files a tracker
 * for the transaction, arms its timer if it has one, and sends. Each expiry asks the strategy for
 * the transport whether to resend, give up or stop; RetransmitNow takes the same step at the
 * caller's call. Completion or removal takes the tracker out of the map, and a timer or caller
 * that comes later finds none and does nothing. The mutex guards only that map and is not held
 * while layers or strategies are called.
 */
#include "Net/Stun/StunClientRequestRetransmitter.h"

#include "Net/Stun/StunRequestRetransmissionStrategyTcp.h"
#include "Net/Stun/StunRequestRetransmissionStrategyUdp.h"
#include "Net/Stun/StunRequestRetransmissionTracker.h"
#include "Net/Stun/StunTransaction.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// With pacedUdp set, UDP requests get no timer and move on only through RetransmitNow. The two
// strategies are shared by all transactions; what belongs to one request is in its tracker.
StunClientRequestRetransmitter::StunClientRequestRetransmitter(IO::io_service& service, bool pacedUdp)
    : m_service(service)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_udpStrategy(boost::make_shared<StunRequestRetransmissionStrategyUdp>())
    , m_tcpStrategy(boost::make_shared<StunRequestRetransmissionStrategyTcp>())
    , m_pacedUdp(pacedUdp)
{
}

// Every protocol type other than UDP takes the TCP strategy.
const IStunRequestRetransmissionStrategyPtr&
StunClientRequestRetransmitter::GetStrategy(const StunTransactionPtr& transaction) const
{
    return transaction->GetTransportId().GetProtocolType() == StunProtocolType::Udp ? m_udpStrategy : m_tcpStrategy;
}

IStunRequestRetransmissionTrackerPtr StunClientRequestRetransmitter::FindTracker(const StunTransactionPtr& transaction)
{
    Threading::ScopedLock lock(m_mutex);
    const auto it = m_trackers.find(transaction);
    return it == m_trackers.end() ? IStunRequestRetransmissionTrackerPtr() : it->second;
}

void StunClientRequestRetransmitter::SendRequest(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    const bool udp = transaction->GetTransportId().GetProtocolType() == StunProtocolType::Udp;
    // Only UDP with pacing on goes without a timer; UDP with pacing off and other transports are
    // timed.
    const bool timed = !(udp && m_pacedUdp);
    // A caller-paced request never waits on a timer, so it gets none: making one
    // would wake the I/O service's reactor on every poll for nothing.
    const IStunRequestRetransmissionTrackerPtr tracker = boost::make_shared<StunRequestRetransmissionTracker>(
        transaction->GetTransportId(), transaction->GetRequest(),
        timed ? m_timerFactory.CreateTimer(m_service) : IO::IManagedTimerPtr());
    // Observer and tracker are in place before the request goes down, since an answer may arrive
    // before the send returns and its completion has to find the tracker.
    transaction->AddObserver(shared_from_this());
    {
        Threading::ScopedLock lock(m_mutex);
        m_trackers[transaction] = tracker;
    }
    if (timed)
    {
        // Armed before the first send, so that a send that completes at once cannot
        // race the timer.
        tracker->GetTimer()->ExpiresFromNow(GetStrategy(transaction)->GetInitialTimeout(transaction->GetTransportId()));
        StartWait(tracker, transaction);
    }
    lowerLayer->SendRequest(transaction);
}

// A wait fires once, so this is called again after each timed resend. It sets no expiry; the timer
// has to have its own by then.
void StunClientRequestRetransmitter::StartWait(const IStunRequestRetransmissionTrackerPtr& tracker,
                                               const StunTransactionPtr& transaction)
{
    // The retransmitter weakly, the transaction strongly.
    const boost::weak_ptr<StunClientRequestRetransmitter> weakThis = shared_from_this();
    // The retransmitter owns the tracker, the tracker its timer, and the timer this handler; a
    // strong pointer back would close the ring and keep them all alive.
    tracker->GetTimer()->AsyncWait([weakThis, transaction](const boost::system::error_code& error) {
        if (const boost::shared_ptr<StunClientRequestRetransmitter> self = weakThis.lock())
            self->OnRetransmissionTimer(error, transaction);
    });
}

void StunClientRequestRetransmitter::OnRetransmissionTimer(const boost::system::error_code& error,
                                                           const StunTransactionPtr& transaction)
{
    // A cancelled wait arrives here with an error and must not count as an expiry.
    if (error)
        return;
    // The transaction may have ended after the timer expired but before this handler ran.
    const IStunRequestRetransmissionTrackerPtr tracker = FindTracker(transaction);
    if (!tracker)
        return;
    const int result = GetStrategy(transaction)->ScheduleRetransmission(tracker);
    if (result == IStunRequestRetransmissionStrategy::GiveUp)
    {
        ReportTimedOut(transaction);
        return;
    }
    // Any other result ends the timed schedule: nothing is sent and no new wait starts.
    if (result != IStunRequestRetransmissionStrategy::Resend)
        return;
    if (const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer())
        lowerLayer->SendRequest(transaction);
    // If the answer came during the send, the tracker is already out of the map and the next
    // expiry ends at the lookup above.
    StartWait(tracker, transaction);
}

// Shares the tracker and strategy with the timer path, so these sends count towards the same
// limit, but it starts no wait. The lower layer is checked first, so that the schedule does not
// advance for a send that cannot happen.
void StunClientRequestRetransmitter::RetransmitNow(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    const IStunRequestRetransmissionTrackerPtr tracker = FindTracker(transaction);
    if (!tracker)
        return;
    const int result = GetStrategy(transaction)->ScheduleRetransmission(tracker);
    if (result == IStunRequestRetransmissionStrategy::GiveUp)
        ReportTimedOut(transaction);
    else if (result == IStunRequestRetransmissionStrategy::Resend)
        lowerLayer->SendRequest(transaction);
}

// Leaves the tracker in the map; completion, removal or ClearAll takes it out.
void StunClientRequestRetransmitter::ReportTimedOut(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnTransactionFailed(transaction, StunFailureCode::TimedOut);
}

// Finding and erasing under one lock means that when completion and removal meet, only one of them
// gets the tracker.
IStunRequestRetransmissionTrackerPtr StunClientRequestRetransmitter::TakeTracker(const StunTransactionPtr& transaction)
{
    Threading::ScopedLock lock(m_mutex);
    const auto it = m_trackers.find(transaction);
    if (it == m_trackers.end())
        return IStunRequestRetransmissionTrackerPtr();
    const IStunRequestRetransmissionTrackerPtr tracker = it->second;
    m_trackers.erase(it);
    return tracker;
}

void StunClientRequestRetransmitter::OnTransactionCompleted(const StunTransactionPtr& transaction)
{
    if (const IStunRequestRetransmissionTrackerPtr tracker = TakeTracker(transaction))
        GetStrategy(transaction)->OnTransactionCompleted(tracker);
}

void StunClientRequestRetransmitter::OnTransactionRemoved(const StunTransactionPtr& transaction)
{
    // The timer dies here, outside the lock; its cancelled wait does nothing.
    TakeTracker(transaction);
}

// The swap empties the map under the lock, and the trackers are released after it. Nothing is
// reported upwards for their requests.
void StunClientRequestRetransmitter::ClearAll()
{
    Trackers trackers;
    {
        Threading::ScopedLock lock(m_mutex);
        trackers.swap(m_trackers);
    }
}

// Includes caller-paced requests, whose trackers have no timer.
std::size_t StunClientRequestRetransmitter::GetTrackerCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_trackers.size();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
