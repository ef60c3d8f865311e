/*
 * Records the start time at construction with the resend count at zero, so a tracker should be
 * made when its request is sent for round trips to come out right.
 */
#include "Net/Stun/StunRequestRetransmissionTracker.h"

#include "IO/RuntimeClock.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunRequestRetransmissionTracker::StunRequestRetransmissionTracker(const StunTransportId& transportId,
                                                                   const IStunMessagePtr& request,
                                                                   const IO::IManagedTimerPtr& timer)
    : m_transportId(transportId)
    , m_request(request)
    , m_timer(timer)
    , m_startTime(IO::RuntimeClock::now())
    , m_attemptCount(0)
{
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
