#pragma once

#include "IO/IOService.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Stun/IStunClientRequestRetransmitter.h"
#include "Net/Stun/IStunRequestRetransmissionStrategy.h"
#include "Net/Stun/IStunTransactionObserver.h"
#include "Net/Stun/StunClientLayerBase.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/container/flat_map.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include <map>

namespace Tavrin {
namespace Net {
namespace Stun {

// The lowest client layer: resends UDP requests with back-off and gives up on UDP and
// TCP requests with TimedOut. With pacedUdp the caller paces UDP resends through
// RetransmitNow; TCP requests are timed either way. Made with make_shared.
class StunClientRequestRetransmitter : public StunClientLayerBase,
                                       public IStunTransactionObserver,
                                       public IStunClientRequestRetransmitter,
                                       public boost::enable_shared_from_this<StunClientRequestRetransmitter>
{
public:
    StunClientRequestRetransmitter(IO::io_service& service, bool pacedUdp);

    void SendRequest(const StunTransactionPtr& transaction) override;

    void OnTransactionCompleted(const StunTransactionPtr& transaction) override;
    void OnTransactionRemoved(const StunTransactionPtr& transaction) override;

    void ClearAll() override;
    void RetransmitNow(const StunTransactionPtr& transaction) override;

    // Requests tracked and not yet completed, removed or cleared.
    std::size_t GetTrackerCount();

private:
    const IStunRequestRetransmissionStrategyPtr& GetStrategy(const StunTransactionPtr& transaction) const;
    IStunRequestRetransmissionTrackerPtr FindTracker(const StunTransactionPtr& transaction);
    // Found and no longer kept; null when there was none.
    IStunRequestRetransmissionTrackerPtr TakeTracker(const StunTransactionPtr& transaction);
    void StartWait(const IStunRequestRetransmissionTrackerPtr& tracker, const StunTransactionPtr& transaction);
    void OnRetransmissionTimer(const boost::system::error_code& error, const StunTransactionPtr& transaction);
    void ReportTimedOut(const StunTransactionPtr& transaction);

    IO::io_service& m_service;
    IO::ManagedTimerFactory m_timerFactory;
    Utility::HierarchicalMutex m_mutex;
    // One per request of ours in flight: a sorted vector keeps its room, so that a
    // request costs no node of its own.
    typedef boost::container::flat_map<StunTransactionPtr, IStunRequestRetransmissionTrackerPtr> Trackers;
    Trackers m_trackers;
    IStunRequestRetransmissionStrategyPtr m_udpStrategy;
    IStunRequestRetransmissionStrategyPtr m_tcpStrategy;
    bool m_pacedUdp;
};

typedef boost::shared_ptr<StunClientRequestRetransmitter> StunClientRequestRetransmitterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
