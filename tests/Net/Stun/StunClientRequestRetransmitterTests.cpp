/*
 * Checks when requests are resent and given up, using a clock that the test moves by hand. Build
 * places the retransmitter between two recording layers, Send passes a request through it, and
 * ExpectSchedule then steps the clock from one due time to the next while running the io_context
 * on which the timers depend. Sends are read from the lower recorder and failures from the upper
 * one. Both recorders keep all their events, so a test that checks a second schedule replaces
 * those that already hold some.
 */
#include "Net/Stun/StunClientRequestRetransmitter.h"

#include "StunClientLayerFakes.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ManualClock.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;
using Tavrin::Utility::ConfigurationManager;

namespace {

StunEndPoint Endpoint(StunProtocolType protocol, const char* address, std::uint16_t port)
{
    return StunEndPoint(protocol, StunAddress(boost::asio::ip::make_address(address)), port);
}

// Udp1 and Udp2 differ only in the remote port, which lets a test measure on one and see the
// effect on the other. Tcp1 has the ports and addresses of Udp1 under the other protocol.
const StunTransportId Udp1{Endpoint(StunProtocolType::Udp, "10.0.0.2", 50000),
                           Endpoint(StunProtocolType::Udp, "192.0.2.10", 3478)};
const StunTransportId Udp2{Endpoint(StunProtocolType::Udp, "10.0.0.2", 50000),
                           Endpoint(StunProtocolType::Udp, "192.0.2.10", 3479)};
const StunTransportId Tcp1{Endpoint(StunProtocolType::Tcp, "10.0.0.2", 50000),
                           Endpoint(StunProtocolType::Tcp, "192.0.2.10", 3478)};

// Sets configuration keys for one test and puts the defaults back.
class ScopedSettings
{
public:
    // The settings last as long as the object. Tests build the retransmitter inside that scope and
    // run it afterwards, which works because the values are taken when it is constructed.
    ScopedSettings(std::vector<std::pair<std::string, std::string>> settings) : m_settings(std::move(settings))
    {
        for (const auto& s : m_settings)
            ConfigurationManager::Instance()->Set(s.first, s.second);
    }
    ~ScopedSettings()
    {
        // A key used by a test must be listed here with its default. at() throws for an unknown
        // key, and an exception leaving a destructor ends the program.
        const std::map<std::string, std::string> defaults = {{"Tavrin.Library.Net.Stun.UdpTimeout", "0.5"},
                                                             {"Tavrin.Library.Net.Stun.UdpRetransmitCount", "7"},
                                                             {"Tavrin.Library.Net.Stun.UdpRetransmitFinalMultiplier", "16"},
                                                             {"Tavrin.Library.Net.Stun.TcpTimeout", "39.5"}};
        for (const auto& s : m_settings)
            ConfigurationManager::Instance()->Set(s.first, defaults.at(s.first));
    }

private:
    std::vector<std::pair<std::string, std::string>> m_settings;
};

class StunClientRequestRetransmitterTest : public ::testing::Test
{
protected:
    // With pacedUdp set, UDP requests are resent by RetransmitNow and not by a timer. The
    // recorders are handed over here, so a test that replaces one later must also set it on the
    // retransmitter again.
    void Build(bool pacedUdp)
    {
        retransmitter = boost::make_shared<StunClientRequestRetransmitter>(service, pacedUdp);
        retransmitter->SetLowerLayer(lower);
        retransmitter->SetUpperLayer(upper);
    }

    StunTransactionPtr Send(const StunTransportId& id)
    {
        const auto t = boost::make_shared<StunTransaction>(
            id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding));
        retransmitter->SendRequest(t);
        return t;
    }

    std::int64_t MillisecondsSince(RuntimeClock::time_point start, RuntimeClock::time_point at)
    {
        return boost::chrono::duration_cast<boost::chrono::milliseconds>(at - start).count();
    }

    // Steps the clock to each expected event time, one millisecond short of it first to
    // show that nothing happens early, and returns the times of the sends and of the
    // failure, in milliseconds after the first send.
    void ExpectSchedule(const StunTransportId& id, const std::vector<std::int64_t>& sends, std::int64_t failure)
    {
        // The manual clock stands still between steps, so this is also the time of the first send,
        // and all times below are counted from it.
        const RuntimeClock::time_point start = RuntimeClock::now();
        Send(id);
        // The first send happens inside Send, so it is left out of the steps and the failure is
        // added at the end. For sends 0, 500, 1500 and a failure at 3500 the steps are 500, 1500
        // and 3500.
        std::vector<std::int64_t> due(sends.begin() + 1, sends.end());
        due.push_back(failure);
        for (std::size_t i = 0; i < due.size(); ++i)
        {
            // Counting both recorders together lets the same step serve for a resend and for the
            // final failure.
            const std::size_t before = upper->Events().size() + lower->Events().size();
            clock.Set(start + boost::chrono::milliseconds(due[i] - 1));
            RunBriefly(service);
            ASSERT_EQ(upper->Events().size() + lower->Events().size(), before) << "early, before " << due[i];
            clock.Set(start + boost::chrono::milliseconds(due[i]));
            ASSERT_TRUE(RunUntil(service, [&] { return upper->Events().size() + lower->Events().size() > before; }))
                << "nothing at " << due[i];
        }
        std::vector<std::int64_t> sent;
        for (const auto& e : lower->Events())
            sent.push_back(MillisecondsSince(start, e.at));
        // Compares with everything the lower recorder holds, so it must have been empty when this
        // method was called.
        EXPECT_EQ(sent, sends);
        const auto failures = upper->Events();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].what, "failed");
        EXPECT_EQ(failures[0].code, StunFailureCode::TimedOut);
        EXPECT_EQ(MillisecondsSince(start, failures[0].at), failure);
        // Given up once: nothing more however long the clock runs.
        clock.Advance(boost::chrono::seconds(120));
        RunBriefly(service);
        EXPECT_EQ(upper->Events().size(), 1u);
        EXPECT_EQ(lower->Events().size(), sends.size());
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    boost::shared_ptr<RecordingClientLayer> lower = boost::make_shared<RecordingClientLayer>();
    boost::shared_ptr<RecordingClientLayer> upper = boost::make_shared<RecordingClientLayer>();
    StunClientRequestRetransmitterPtr retransmitter;
};

// The wait starts at 500 ms and doubles after each send: 500, 1000, 2000, 4000, 8000 and 16000 add
// up to 31500. The last send is followed by 16 x 500 = 8000 ms, which gives 39500.
TEST_F(StunClientRequestRetransmitterTest, UdpDefaultsFollowTheStandardSchedule)
{
    Build(false);
    ExpectSchedule(Udp1, {0, 500, 1500, 3500, 7500, 15500, 31500}, 39500);
}

// TCP delivers reliably, so there is nothing to resend; the request waits out its single time-out
// of 39.5 s.
TEST_F(StunClientRequestRetransmitterTest, TcpSendsOnceAndTimesOutOnce)
{
    Build(false);
    ExpectSchedule(Tcp1, {0}, 39500);
}

// Settings out of range are brought into range; the count includes the first send.
TEST_F(StunClientRequestRetransmitterTest, SettingsShapeTheSchedule)
{
    {
        // A count of 2 leaves one resend, and 0.7509 s is cut to 750 ms. The failure comes three
        // time-outs after the resend, at 750 + 2250 = 3000 ms.
        ScopedSettings settings({{"Tavrin.Library.Net.Stun.UdpRetransmitCount", "2"},
                                 {"Tavrin.Library.Net.Stun.UdpTimeout", "0.7509"},
                                 {"Tavrin.Library.Net.Stun.UdpRetransmitFinalMultiplier", "3"}});
        Build(false);
    }
    ExpectSchedule(Udp1, {0, 750}, 750 + 3 * 750);
}

TEST_F(StunClientRequestRetransmitterTest, CountAndTimeoutsBelowRangeAreRaised)
{
    {
        // The count is raised to 1, the UDP time-out to 500 ms and the TCP time-out to 1000 ms.
        // With a single UDP send the failure comes after one time-out and not after 16 of them.
        ScopedSettings settings({{"Tavrin.Library.Net.Stun.UdpRetransmitCount", "0"},
                                 {"Tavrin.Library.Net.Stun.UdpTimeout", "0.1"},
                                 {"Tavrin.Library.Net.Stun.TcpTimeout", "0.5"}});
        Build(false);
    }
    ExpectSchedule(Udp1, {0}, 500);
    // New recorders, because the old ones hold the UDP run. The retransmitter stays, as its
    // settings are what the second run checks.
    lower = boost::make_shared<RecordingClientLayer>();
    upper = boost::make_shared<RecordingClientLayer>();
    retransmitter->SetLowerLayer(lower);
    retransmitter->SetUpperLayer(upper);
    ExpectSchedule(Tcp1, {0}, 1000);
}

// A response after 100 ms without a resend sets the address's time-out to 300 ms, for
// every port of that address; 600 s without a sample puts it back.
TEST_F(StunClientRequestRetransmitterTest, MeasuredRoundTripSetsTheAddressTimeoutUntilItGoesStale)
{
    Build(false);
    const auto measured = Send(Udp1);
    clock.Advance(boost::chrono::milliseconds(100));
    // The sample is taken on completion. With 100 ms as the first one the time-out is 100 + 4 x 50
    // = 300 ms, where 50 is half the sample.
    measured->NotifyCompleted();
    measured->NotifyRemoved();
    EXPECT_EQ(retransmitter->GetTrackerCount(), 0u);
    lower = boost::make_shared<RecordingClientLayer>();
    retransmitter->SetLowerLayer(lower);
    // Udp2 has not been measured itself; it shares the address of Udp1. Doubling from 300 leads to
    // 18900, and 16 x 300 = 4800 more gives the failure at 23700.
    ExpectSchedule(Udp2, {0, 300, 900, 2100, 4500, 9300, 18900}, 18900 + 16 * 300);

    lower = boost::make_shared<RecordingClientLayer>();
    upper = boost::make_shared<RecordingClientLayer>();
    retransmitter->SetLowerLayer(lower);
    retransmitter->SetUpperLayer(upper);
    // The run before ended in a time-out and so gave no new sample. The estimate is now more than
    // 600 s old, and the default of 500 ms returns.
    clock.Advance(boost::chrono::seconds(600));
    ExpectSchedule(Udp1, {0, 500, 1500, 3500, 7500, 15500, 31500}, 39500);
}

// Under a millisecond counts as one: RTO 1 + 4 x 0.5 = 3 ms.
TEST_F(StunClientRequestRetransmitterTest, AnswerUnderAMillisecondCountsAsOne)
{
    Build(false);
    const auto fast = Send(Udp1);
    // The clock has not moved since the send, so the measured time is zero. The resulting 3 ms
    // also shows that a measured time-out is not raised to the 500 ms that the setting is held to.
    fast->NotifyCompleted();
    lower = boost::make_shared<RecordingClientLayer>();
    retransmitter->SetLowerLayer(lower);
    ExpectSchedule(Udp2, {0, 3, 9, 21, 45, 93, 189}, 189 + 48);
}

// Which send a late response answers is unknown: no sample.
TEST_F(StunClientRequestRetransmitterTest, RetransmittedAnswerLeavesTheEstimate)
{
    Build(false);
    const RuntimeClock::time_point start = RuntimeClock::now();
    const auto t = Send(Udp1);
    clock.Set(start + boost::chrono::milliseconds(500));
    ASSERT_TRUE(RunUntil(service, [&] { return lower->Events().size() == 2; }));
    // The answer comes 520 ms after the first send but 20 ms after the second, and either could be
    // its cause. The next schedule must therefore still start from 500 ms.
    clock.Set(start + boost::chrono::milliseconds(520));
    t->NotifyCompleted();
    lower = boost::make_shared<RecordingClientLayer>();
    upper = boost::make_shared<RecordingClientLayer>();
    retransmitter->SetLowerLayer(lower);
    retransmitter->SetUpperLayer(upper);
    ExpectSchedule(Udp2, {0, 500, 1500, 3500, 7500, 15500, 31500}, 39500);
}

TEST_F(StunClientRequestRetransmitterTest, CallerPacedUdpResendsSixTimesThenTimesOut)
{
    Build(true);
    const auto t = Send(Udp1);
    // A minute without a call brings neither a resend nor a failure, so the pace is left entirely
    // to the caller.
    clock.Advance(boost::chrono::seconds(60));
    RunBriefly(service);
    EXPECT_EQ(lower->Events().size(), 1u);
    // Six resends and the first send make 7, the default count. The next call sends nothing and
    // reports the time-out instead.
    for (int i = 0; i < 6; ++i)
        retransmitter->RetransmitNow(t);
    EXPECT_EQ(lower->Events().size(), 7u);
    EXPECT_TRUE(upper->Events().empty());
    retransmitter->RetransmitNow(t);
    EXPECT_EQ(lower->Events().size(), 7u);
    ASSERT_EQ(upper->Events().size(), 1u);
    EXPECT_EQ(upper->Events()[0].code, StunFailureCode::TimedOut);

    // A TCP request allows no resend, so the first call for it reports a failure at once.
    const auto tcp = Send(Tcp1);
    retransmitter->RetransmitNow(tcp);
    EXPECT_EQ(upper->Count("failed"), 2u);
    // This transaction was not given to SendRequest, so the call finds nothing to track and the
    // number of failures stays the same.
    retransmitter->RetransmitNow(boost::make_shared<StunTransaction>(Udp1, t->GetRequest()));
    EXPECT_EQ(upper->Count("failed"), 2u);
}

TEST_F(StunClientRequestRetransmitterTest, ClearedRequestsAreNeitherResentNorFailed)
{
    Build(false);
    Send(Udp1);
    Send(Tcp1);
    retransmitter->ClearAll();
    // Goes past 39.5 s, the point where both requests would have timed out. The two events below
    // are their first sends; clearing is silent and reports nothing upwards.
    clock.Advance(boost::chrono::seconds(60));
    RunBriefly(service);
    EXPECT_EQ(lower->Events().size(), 2u);
    EXPECT_TRUE(upper->Events().empty());
}

// Without a lower layer nothing is tracked or sent; outcomes travel up unchanged.
TEST_F(StunClientRequestRetransmitterTest, PassesOutcomesAndNeedsALowerLayer)
{
    Build(false);
    // Dropping the fixture's pointer is enough to leave the retransmitter without a lower layer,
    // so it does not keep its neighbour alive. A recorder has to be held by the test for as long
    // as it is needed.
    lower.reset();
    const auto t = Send(Udp1);
    EXPECT_EQ(retransmitter->GetTrackerCount(), 0u);
    retransmitter->OnTransactionSucceeded(t);
    retransmitter->OnTransactionFailed(t, StunFailureCode::TransportBroken);
    const auto events = upper->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, StunFailureCode::TransportBroken);
}

} // namespace
