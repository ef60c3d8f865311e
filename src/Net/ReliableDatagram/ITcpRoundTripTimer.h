#pragma once

#include "IO/Chrono.h"

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Round-trip samples from the timestamps the peer echoes, and the retransmission
// time-out they give. Used on the stream's actor queue only.
class ITcpRoundTripTimer : private boost::noncopyable
{
public:
    typedef Chrono::steady_clock::duration duration;
    typedef Chrono::steady_clock::time_point time_point;

    virtual ~ITcpRoundTripTimer() = default;

    duration GetRetransmissionTimeout() const { return GetRetransmissionTimeoutImpl(); }
    // A packet acknowledging up to acknowledgement echoed the send time; called before
    // the data sender applies the acknowledgement.
    void OnAcknowledgementSample(std::uint64_t acknowledgement, const time_point& echoedSendTime)
    {
        OnAcknowledgementSampleImpl(acknowledgement, echoedSendTime);
    }
    // The timer of sequenceNumber expired: backs off; true from the third time-out in
    // a row of that number on.
    bool OnTimeout(std::uint64_t sequenceNumber) { return OnTimeoutImpl(sequenceNumber); }

private:
    virtual duration GetRetransmissionTimeoutImpl() const = 0;
    virtual void OnAcknowledgementSampleImpl(std::uint64_t acknowledgement, const time_point& echoedSendTime) = 0;
    virtual bool OnTimeoutImpl(std::uint64_t sequenceNumber) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
