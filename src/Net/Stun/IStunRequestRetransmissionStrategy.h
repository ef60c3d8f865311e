#pragma once

#include "IO/Chrono.h"
#include "Net/Stun/IStunRequestRetransmissionTracker.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// When a request is resent and when it is given up.
class IStunRequestRetransmissionStrategy : private boost::noncopyable
{
public:
    static constexpr int Resend = 0;
    static constexpr int GiveUp = 1;

    virtual ~IStunRequestRetransmissionStrategy() = default;

    virtual Chrono::steady_clock::duration GetInitialTimeout(const StunTransportId& transportId) = 0;
    virtual void OnTransactionCompleted(const IStunRequestRetransmissionTrackerPtr& tracker) = 0;
    // Resend: the tracker's timer is set to the next time-out and the request goes again now.
    virtual int ScheduleRetransmission(const IStunRequestRetransmissionTrackerPtr& tracker) = 0;
};

typedef boost::shared_ptr<IStunRequestRetransmissionStrategy> IStunRequestRetransmissionStrategyPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
