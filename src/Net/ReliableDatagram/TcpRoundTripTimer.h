#pragma once

#include "Net/Interfaces/RoundTripTimeoutEstimator.h"
#include "Net/ReliableDatagram/ITcpRoundTripTimer.h"

#include <boost/optional/optional.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpMaximumSegmentSizeDiscoverer;
class ITcpSendWindow;

// The retransmission time-out of one stream: RFC 6298 between 500 ms and 60 s,
// 1 s before the first sample. A sample counts with the weight of one over the
// acknowledgements a flight of that size gets (one per two segments), so that a
// large flight does not swamp the estimate. Each time-out doubles the time-out; the
// third in a row of one sequence number resets it to 3 s and starts the estimate
// afresh with the next sample.
class TcpRoundTripTimer : public ITcpRoundTripTimer
{
public:
    TcpRoundTripTimer(const ITcpSendWindow& sendWindow, const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                      const std::string& logPrefix);

    duration GetSmoothedRoundTripTime() const { return m_estimator.GetSmoothedRoundTripTime(); }
    duration GetRoundTripTimeVariation() const { return m_estimator.GetRoundTripTimeVariation(); }

private:
    duration GetRetransmissionTimeoutImpl() const override;
    void OnAcknowledgementSampleImpl(std::uint64_t acknowledgement, const time_point& echoedSendTime) override;
    bool OnTimeoutImpl(std::uint64_t sequenceNumber) override;

    const ITcpSendWindow& m_sendWindow;
    const ITcpMaximumSegmentSizeDiscoverer& m_discoverer;
    const std::string m_logPrefix;
    RoundTripTimeoutEstimator m_estimator;
    boost::optional<std::uint64_t> m_lastTimedOut;
    std::uint32_t m_consecutiveTimeouts;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
