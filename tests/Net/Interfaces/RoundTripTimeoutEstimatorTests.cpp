/*
 * Checks the retransmission time-out computed from round-trip samples, in the manner of RFC 6298:
 * a smoothed time plus four times its variation, held between a minimum and a maximum. The fixture
 * moves a manual clock to produce exact samples, feeds them to the estimator and reads back the
 * three values. They come out in whole milliseconds with the fraction dropped, while the estimator
 * goes on calculating with the fraction. Tests that need other limits build an estimator of their
 * own.
 */
#include "Net/Interfaces/RoundTripTimeoutEstimator.h"

#include "IO/RuntimeClock.h"
#include "Support/ManualClock.h"

#include <gtest/gtest.h>

using Tavrin::Net::RoundTripTimeoutEstimator;
using boost::chrono::milliseconds;
using boost::chrono::nanoseconds;
using boost::chrono::seconds;

namespace {

// Samples are measured on the manual clock, as a transport measures them: the time
// between a send and its acknowledgement.
class RoundTripTimeoutEstimatorTest : public ::testing::Test
{
protected:
    // The arguments are the minimum, the maximum, the time-out to start with and the time-out
    // after Reset. The last two are equal here; the Reset test uses different ones to tell them
    // apart.
    RoundTripTimeoutEstimatorTest() : estimator(milliseconds(500), seconds(60), seconds(3), seconds(3)) {}

    // The clock is moved between the two readings, so the result is the given round trip itself
    // and no real time has to pass.
    RoundTripTimeoutEstimator::duration Measure(const nanoseconds& roundTrip)
    {
        const Tavrin::IO::RuntimeClock::time_point sent = Tavrin::IO::RuntimeClock::now();
        clock.Advance(roundTrip);
        return Tavrin::IO::RuntimeClock::now() - sent;
    }

    void Sample(const nanoseconds& roundTrip, double weight = 1.0) { estimator.AddSample(Measure(roundTrip), weight); }

    Tavrin::Testing::ManualClock clock;
    RoundTripTimeoutEstimator estimator;
};

} // namespace

// Before a sample arrives the smoothed time reads as the initial time-out too, and the variation
// as zero.
TEST_F(RoundTripTimeoutEstimatorTest, StartsAtTheInitialTimeout)
{
    EXPECT_EQ(seconds(3), estimator.GetRetransmissionTimeout());
    EXPECT_EQ(seconds(3), estimator.GetSmoothedRoundTripTime());
    EXPECT_EQ(nanoseconds(0), estimator.GetRoundTripTimeVariation());
}

// A first sample R gives a smoothed time of R and a variation of R / 2, so 100 + 4 * 50 = 300 ms,
// which the minimum lifts to 500.
TEST_F(RoundTripTimeoutEstimatorTest, FirstSampleIsRaisedToTheMinimum)
{
    Sample(milliseconds(100));
    EXPECT_EQ(milliseconds(100), estimator.GetSmoothedRoundTripTime());
    EXPECT_EQ(milliseconds(50), estimator.GetRoundTripTimeVariation());
    EXPECT_EQ(milliseconds(500), estimator.GetRetransmissionTimeout());
}

TEST_F(RoundTripTimeoutEstimatorTest, SubMillisecondPartsAreDropped)
{
    // 1.999999 ms is cut to 1, not rounded to 2.
    Sample(nanoseconds(1999999));
    EXPECT_EQ(milliseconds(1), estimator.GetSmoothedRoundTripTime());
}

TEST_F(RoundTripTimeoutEstimatorTest, SecondSampleFollowsRfc6298AndIsCutOnTheWayOut)
{
    Sample(milliseconds(200));
    EXPECT_EQ(milliseconds(100), estimator.GetRoundTripTimeVariation());
    // The variation has to be updated before the smoothed time: it needs the distance to the old
    // 200. Measured from the new 187.5 it would come to 96.875 instead of 100.
    Sample(milliseconds(100));
    // rttvar 0.75 * 100 + 0.25 * 100 = 100, srtt 0.875 * 200 + 0.125 * 100 = 187.5,
    // rto 187.5 + 400 = 587.5.
    EXPECT_EQ(milliseconds(100), estimator.GetRoundTripTimeVariation());
    EXPECT_EQ(milliseconds(187), estimator.GetSmoothedRoundTripTime());
    EXPECT_EQ(milliseconds(587), estimator.GetRetransmissionTimeout());
}

TEST_F(RoundTripTimeoutEstimatorTest, AWeightBelowOneLetsTheSampleCountForLess)
{
    Sample(milliseconds(200));
    Sample(milliseconds(100), 0.5);
    // b = 0.125: rttvar 0.875 * 100 + 0.125 * 100 = 100; a = 0.0625: srtt 193.75.
    EXPECT_EQ(milliseconds(100), estimator.GetRoundTripTimeVariation());
    EXPECT_EQ(milliseconds(193), estimator.GetSmoothedRoundTripTime());
    // 193.75 + 4 * 100 = 593.75, cut to 593.
    EXPECT_EQ(milliseconds(593), estimator.GetRetransmissionTimeout());
}

TEST_F(RoundTripTimeoutEstimatorTest, BackoffDoublesUpToTheMaximum)
{
    Sample(seconds(5)); // rto 5 + 10 = 15 s
    EXPECT_EQ(seconds(15), estimator.GetRetransmissionTimeout());
    estimator.Backoff();
    EXPECT_EQ(seconds(30), estimator.GetRetransmissionTimeout());
    estimator.Backoff();
    EXPECT_EQ(seconds(60), estimator.GetRetransmissionTimeout());
    // Doubling 60 would give 120 s, so the time-out stays at the maximum.
    estimator.Backoff();
    EXPECT_EQ(seconds(60), estimator.GetRetransmissionTimeout());

    // Backoff works on the initial time-out as well, with no sample taken: 40 doubles to 80 and is
    // held at 60, 20 becomes 40.
    RoundTripTimeoutEstimator fromForty(milliseconds(500), seconds(60), seconds(40), seconds(3));
    fromForty.Backoff();
    EXPECT_EQ(seconds(60), fromForty.GetRetransmissionTimeout());
    RoundTripTimeoutEstimator fromTwenty(milliseconds(500), seconds(60), seconds(20), seconds(3));
    fromTwenty.Backoff();
    EXPECT_EQ(seconds(40), fromTwenty.GetRetransmissionTimeout());
}

// Reset changes the time-out at once but leaves the old smoothed time readable until the next
// sample replaces it.
TEST_F(RoundTripTimeoutEstimatorTest, ResetStartsOverWithTheNextSample)
{
    RoundTripTimeoutEstimator timer(milliseconds(500), seconds(60), seconds(1), seconds(3));
    timer.AddSample(Measure(milliseconds(200)), 1.0);
    timer.AddSample(Measure(milliseconds(100)), 1.0);
    timer.Reset();
    EXPECT_EQ(seconds(3), timer.GetRetransmissionTimeout());
    EXPECT_EQ(milliseconds(187), timer.GetSmoothedRoundTripTime());
    // The sample after Reset counts as a first one, so its weight of 0.1 has no effect: 1000 + 4 *
    // 500 = 3000 ms.
    timer.AddSample(Measure(milliseconds(1000)), 0.1);
    EXPECT_EQ(milliseconds(1000), timer.GetSmoothedRoundTripTime());
    EXPECT_EQ(milliseconds(500), timer.GetRoundTripTimeVariation());
    EXPECT_EQ(milliseconds(3000), timer.GetRetransmissionTimeout());
}

TEST_F(RoundTripTimeoutEstimatorTest, ZeroFirstSampleGivesTheMinimum)
{
    Sample(nanoseconds(0));
    EXPECT_EQ(nanoseconds(0), estimator.GetSmoothedRoundTripTime());
    EXPECT_EQ(nanoseconds(0), estimator.GetRoundTripTimeVariation());
    EXPECT_EQ(milliseconds(500), estimator.GetRetransmissionTimeout());

    RoundTripTimeoutEstimator noMinimum(nanoseconds(0), seconds(60), seconds(1), seconds(1));
    noMinimum.AddSample(nanoseconds(0), 1.0);
    // 1 ns of granularity, cut to whole milliseconds on the way out.
    EXPECT_EQ(nanoseconds(0), noMinimum.GetRetransmissionTimeout());
}

// The sample gives 300 ms, the minimum would lift that to 10 s, and the maximum, having the last
// word, leaves 2 s.
TEST_F(RoundTripTimeoutEstimatorTest, MaximumWinsOverALargerMinimum)
{
    RoundTripTimeoutEstimator crossed(seconds(10), seconds(2), seconds(1), seconds(1));
    crossed.AddSample(milliseconds(100), 1.0);
    EXPECT_EQ(seconds(2), crossed.GetRetransmissionTimeout());
}

TEST_F(RoundTripTimeoutEstimatorTest, TimeoutsBeyondThirtyTwoBitsOfMillisecondsAreHeldAtTheLimit)
{
    // 2^31 ms and more do not fit the way out; they must not wrap to a negative time-out.
    RoundTripTimeoutEstimator huge(milliseconds(0), boost::chrono::hours(24 * 365), boost::chrono::hours(24 * 30),
                                   seconds(1));
    // Thirty days are 2592000000 ms, more than 2^31 - 1, and the maximum of 365 days does not cut
    // them first.
    EXPECT_EQ(milliseconds(2147483647), huge.GetRetransmissionTimeout());
}
