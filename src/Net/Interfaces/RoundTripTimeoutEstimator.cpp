/*
 * Keeps a smoothed round-trip time and its variation, and derives the retransmission time-out from
 * them. AddSample recomputes the time-out from both, whereas Backoff and Reset change it directly
 * and leave the averages alone. The next sample therefore replaces a backed-off value instead of
 * building on it.
 */
#include "Net/Interfaces/RoundTripTimeoutEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Tavrin {
namespace Net {

// The initial and after-reset time-outs are stored unclamped; the minimum is applied only when a
// sample arrives.
RoundTripTimeoutEstimator::RoundTripTimeoutEstimator(const duration& minimumRto, const duration& maximumRto,
                                                     const duration& initialRto, const duration& rtoAfterReset)
    : m_minimumRto(ToMilliseconds(minimumRto))
    , m_maximumRto(ToMilliseconds(maximumRto))
    , m_rtoAfterReset(ToMilliseconds(rtoAfterReset))
    , m_hasSample(false)
    , m_srtt(ToMilliseconds(initialRto))
    , m_rttvar(0)
    , m_rto(ToMilliseconds(initialRto))
{
}

void RoundTripTimeoutEstimator::AddSample(const duration& roundTripTime, double weight)
{
    const double sample = ToMilliseconds(roundTripTime);
    if (!m_hasSample)
    {
        m_srtt = sample;
        m_rttvar = sample / 2;
        m_hasSample = true;
    }
    else
    {
        const double b = Beta * weight;
        const double a = Alpha * weight;
        // The variation must be updated first, since it measures the sample against the old
        // average. After a first sample of 100 ms (srtt 100, rttvar 50, rto 300), one of 140 ms at
        // weight 1 gives rttvar 47.5, srtt 105 and rto 295, before the limits.
        m_rttvar = (1 - b) * m_rttvar + b * std::fabs(m_srtt - sample);
        m_srtt = (1 - a) * m_srtt + a * sample;
    }
    // The granularity keeps the time-out above the average even when steady samples bring the
    // variation to 0.
    m_rto = m_srtt + std::max(K * m_rttvar, Granularity);
    m_rto = std::max(m_minimumRto, m_rto);
    // Applied last, so the maximum wins if the two limits conflict.
    m_rto = std::min(m_maximumRto, m_rto);
}

void RoundTripTimeoutEstimator::Backoff()
{
    m_rto = std::min(m_maximumRto, 2 * m_rto);
}

void RoundTripTimeoutEstimator::Reset()
{
    m_hasSample = false;
    m_rto = m_rtoAfterReset;
}

RoundTripTimeoutEstimator::duration RoundTripTimeoutEstimator::GetSmoothedRoundTripTime() const
{
    return FromMilliseconds(m_srtt);
}

RoundTripTimeoutEstimator::duration RoundTripTimeoutEstimator::GetRoundTripTimeVariation() const
{
    return FromMilliseconds(m_rttvar);
}

RoundTripTimeoutEstimator::duration RoundTripTimeoutEstimator::GetRetransmissionTimeout() const
{
    return FromMilliseconds(m_rto);
}

double RoundTripTimeoutEstimator::ToMilliseconds(const duration& value)
{
    return static_cast<double>(value.count() / 1000000);
}

RoundTripTimeoutEstimator::duration RoundTripTimeoutEstimator::FromMilliseconds(double milliseconds)
{
    // Converting a double outside the 32-bit range is undefined: such values (a
    // maximum set beyond 24 days, a negative sample) are held at the range's ends.
    const double low = std::numeric_limits<std::int32_t>::min();
    const double high = std::numeric_limits<std::int32_t>::max();
    // Clamping comes before the cast, which then drops the fraction: 47.5 becomes 47.
    const std::int32_t whole = static_cast<std::int32_t>(std::min(high, std::max(low, milliseconds)));
    // Widened before multiplying, as 2148 ms in nanoseconds already exceeds 32 bits.
    return duration(static_cast<std::int64_t>(whole) * 1000000);
}

} // namespace Net
} // namespace Tavrin
