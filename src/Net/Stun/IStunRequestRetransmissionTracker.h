#pragma once

#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The retransmission state of one request.
class IStunRequestRetransmissionTracker : private boost::noncopyable
{
public:
    virtual ~IStunRequestRetransmissionTracker() = default;

    virtual const StunTransportId& GetTransportId() const = 0;
    virtual IStunMessagePtr GetRequest() const = 0;
    virtual Chrono::steady_clock::time_point GetStartTime() const = 0;
    // Null for a caller-paced request, which is never timed.
    virtual IO::IManagedTimerPtr GetTimer() const = 0;
    virtual std::uint32_t GetAttemptCount() const = 0;
    // The count after this retransmission.
    virtual std::uint32_t IncrementAttemptCount() = 0;
};

typedef boost::shared_ptr<IStunRequestRetransmissionTracker> IStunRequestRetransmissionTrackerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
