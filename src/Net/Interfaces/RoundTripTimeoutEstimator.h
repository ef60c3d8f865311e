#pragma once

// The retransmission time-out of a reliable transport from round-trip time samples,
// after RFC 6298, with weighted samples and a time-out held between a minimum and a
// maximum. A plain value: no locking, no timers, no allocation.
//
// Everything is kept in double-precision milliseconds. Durations coming in lose
// everything below a whole millisecond (1,999,999 ns counts as 1 ms); durations going
// out are cut to whole milliseconds.

#include "IO/Chrono.h"

namespace Tavrin {
namespace Net {

class RoundTripTimeoutEstimator
{
public:
    typedef Chrono::steady_clock::duration duration;

    // srtt and rto start at initialRto, rttvar at 0, without a sample.
    RoundTripTimeoutEstimator(const duration& minimumRto, const duration& maximumRto, const duration& initialRto,
                              const duration& rtoAfterReset);

    // The first sample since construction or Reset sets srtt to it and rttvar to half
    // of it, whatever the weight; later ones move rttvar by beta * weight and srtt by
    // alpha * weight (weight 1 is RFC 6298). Then rto = srtt + max(4 * rttvar, 1 ns),
    // raised to the minimum and then cut to the maximum.
    void AddSample(const duration& roundTripTime, double weight);

    // rto doubles, up to the maximum.
    void Backoff();

    // rto becomes the after-reset value and the next sample counts as a first one;
    // srtt and rttvar keep their values until then.
    void Reset();

    duration GetSmoothedRoundTripTime() const;
    duration GetRoundTripTimeVariation() const;
    duration GetRetransmissionTimeout() const;

private:
    static double ToMilliseconds(const duration& value);
    static duration FromMilliseconds(double milliseconds);

    static constexpr double Alpha = 0.125;
    static constexpr double Beta = 0.25;
    static constexpr double Granularity = 0.000001;
    static constexpr double K = 4.0;

    double m_minimumRto;
    double m_maximumRto;
    double m_rtoAfterReset;
    bool m_hasSample;
    double m_srtt;
    double m_rttvar;
    double m_rto;
};

} // namespace Net
} // namespace Tavrin
