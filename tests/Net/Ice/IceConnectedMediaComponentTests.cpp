/*
 * Drives a media component with a recording STUN client and a hand-moved clock, and checks when
 * keep-alives go out, what stops them and which client call each channel operation becomes. The
 * fixture tests create a component, move the clock in steps, run the io_service briefly after each
 * step so that due timers fire, and then read what the client recorded. The interval comes from
 * process-wide configuration, so it has to be set before the component is created. Times count
 * from `start`, which looping tests reset for each case because AdvanceTo moves the clock forward
 * only.
 */
#include "Net/Ice/IceConnectedMediaComponent.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/RecordingCheckStunClient.h"
#include "Support/ManualClock.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
using boost::chrono::milliseconds;

const char* const KeepAliveKey = "Tavrin.Library.Net.Ice.KeepAliveTimeout";

// Builds an equal id on each call for the same protocol, so a test can compare a recorded
// transport with a fresh Id(...) instead of keeping the one given to Make.
Stun::StunTransportId Id(Stun::StunProtocolType protocol)
{
    return Stun::StunTransportId(Stun::StunEndPoint(protocol, Address("192.0.2.1"), 5000),
                                 Stun::StunEndPoint(protocol, Address("198.51.100.1"), 6000));
}

class IceConnectedMediaComponentTest : public ::testing::Test
{
protected:
    IceConnectedMediaComponentTest() : stunClient(boost::make_shared<RecordingCheckStunClient>(service)), start(IO::RuntimeClock::now())
    {
        Utility::ConfigurationManager::Instance()->Set(KeepAliveKey, "15");
    }
    // The configuration manager is a singleton that outlives the fixture. Putting "15" back keeps
    // a value set inside a test, such as "15.9", from reaching whatever runs next in the process.
    ~IceConnectedMediaComponentTest() override { Utility::ConfigurationManager::Instance()->Set(KeepAliveKey, "15"); }

    // The component and its application data share one recording client, so keep-alives and data
    // calls end up in the same place. The half route is null here.
    IceConnectedMediaComponentPtr Make(Stun::StunProtocolType protocol = Stun::StunProtocolType::Udp)
    {
        return IceConnectedMediaComponent::Create(
            stunClient, boost::make_shared<Stun::StunChannelApplicationData>(stunClient, Id(protocol),
                                                                             Stun::StunHalfRoutePtr()));
    }

    void Settle()
    {
        // run_for leaves the service stopped once it runs out of work, and a stopped service
        // returns at once without running handlers. Without the restart, later calls would do
        // nothing.
        service.restart();
        service.run_for(std::chrono::milliseconds(3));
    }

    // Moves the clock to the time since the start, the last 100 ms in one step,
    // letting the timers that come due run at each step. A keep-alive due earlier
    // than it should be goes out at the time of the step that passed it, which is
    // never the time the test expects.
    void AdvanceTo(std::int64_t sinceStartMs)
    {
        // From 0, AdvanceTo(40000) sets 39900, settles, then sets 40000 and settles again. From
        // 74900, AdvanceTo(75000) is exactly 100 ms away, so the first branch is skipped and one
        // step is made. A target already reached changes nothing.
        const Chrono::steady_clock::time_point target = start + milliseconds(sinceStartMs);
        if (target - IO::RuntimeClock::now() > milliseconds(100))
        {
            clock.Set(target - milliseconds(100));
            Settle();
        }
        if (IO::RuntimeClock::now() < target)
        {
            clock.Set(target);
            Settle();
        }
    }

    // The keep-alives sent so far, as milliseconds since the start.
    std::vector<std::int64_t> KeepAliveTimes()
    {
        std::vector<std::int64_t> times;
        for (const RecordingCheckStunClient::Indication& indication : stunClient->indications)
            times.push_back(boost::chrono::duration_cast<milliseconds>(indication.time - start).count());
        return times;
    }

    // Waits (in real time, the clock standing) for the count of keep-alives.
    void WaitForKeepAlives(std::size_t count)
    {
        // Gives up after 2000 turns of about 1 ms, roughly two seconds, without reporting it. The
        // caller's comparison of the recorded times is what fails then.
        for (int i = 0; i < 2000 && stunClient->indications.size() < count; ++i)
        {
            service.restart();
            service.run_for(std::chrono::milliseconds(1));
        }
    }

    void Write(const IceConnectedMediaComponentPtr& component)
    {
        // Static because the buffer must stay valid until the asynchronous write ends, which can
        // be after this function has returned.
        static const char byte = 0;
        static_cast<IO::Channels::IMessageChannel&>(*component)
            .async_write_message(boost::asio::buffer(&byte, 1), [](const boost::system::error_code&, std::size_t) {});
    }

    // Members are initialised in this order: the manual clock exists before `start` reads the
    // time, and the io_service before the client that is built on it.
    Tavrin::Testing::ManualClock clock;
    IO::io_service service;
    boost::shared_ptr<RecordingCheckStunClient> stunClient;
    Chrono::steady_clock::time_point start;
};

TEST(IceConnectedMediaComponentKeepAlive, IntervalFromTheConfiguredSeconds)
{
    struct Case
    {
        double seconds;
        std::uint64_t milliseconds;
    };
    // 2.5, a negative value and NaN give the 15 s default instead of being used. Fractions of a
    // millisecond are cut off, not rounded: 15.0009 s is 15000.9 ms and gives 15000. Huge and
    // infinite values stop at the largest 32-bit signed number, 2147483647.
    const Case cases[] = {
        {15.0, 15000},
        {30.0, 30000},
        {2.5, 15000},
        {-1.0, 15000},
        {15.9, 15900},
        {15.0009, 15000},
        {std::nan(""), 15000},
        {1e12, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())},
        {std::numeric_limits<double>::infinity(), static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IceConnectedMediaComponent::KeepAliveMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST_F(IceConnectedMediaComponentTest, FirstKeepAliveOfAnIdleComponentComesOneIntervalAfterCreation)
{
    struct Case
    {
        const char* value;
        std::int64_t first;
    };
    const Case cases[] = {{"15", 15000}, {"30", 30000}, {"2.5", 15000}, {"-1", 15000}, {"15.9", 15900}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        stunClient->indications.clear();
        // Each case counts from its own creation time, since the clock stands where the previous
        // case left it. The recorded indications are cleared for the same reason.
        start = IO::RuntimeClock::now();
        Utility::ConfigurationManager::Instance()->Set(KeepAliveKey, c.value);
        const IceConnectedMediaComponentPtr component = Make();
        AdvanceTo(c.first - 100);
        EXPECT_TRUE(stunClient->indications.empty());
        AdvanceTo(c.first);
        WaitForKeepAlives(1);
        AdvanceTo(2 * c.first);
        WaitForKeepAlives(2);
        // Comparing the whole list also rules out extra keep-alives. For "2.5" it must be exactly
        // 15000 and 30000, the default interval and its double.
        EXPECT_EQ(KeepAliveTimes(), (std::vector<std::int64_t>{c.first, 2 * c.first}));
        const Stun::IStunMessagePtr& keepAlive = stunClient->indications.front().message;
        EXPECT_EQ(keepAlive->GetClass(), Stun::StunMessageClass::Indication);
        EXPECT_EQ(keepAlive->GetMethod(), Stun::StunMessageMethod::Binding);
        EXPECT_EQ(stunClient->indications.front().transportId, Id(Stun::StunProtocolType::Udp));
    }
}

TEST_F(IceConnectedMediaComponentTest, WritesPutTheKeepAliveOffAndReadsDoNot)
{
    const IceConnectedMediaComponentPtr component = Make();
    // The writes come every 10 s, less than the 15 s interval, so each one moves the deadline
    // before it is reached. The last is at 60000, which puts the first keep-alive at 75000; 74900
    // is still silent.
    for (int second = 10; second <= 60; second += 10)
    {
        AdvanceTo(second * 1000);
        Write(component);
    }
    AdvanceTo(74900);
    EXPECT_TRUE(stunClient->indications.empty());
    AdvanceTo(75000);
    WaitForKeepAlives(1);
    // Reads alone do not put it off.
    char buffer[16];
    static_cast<IO::Channels::IMessageChannel&>(*component)
        .async_read_message(boost::asio::buffer(buffer), [](const boost::system::error_code&, std::size_t) {});
    AdvanceTo(90000);
    WaitForKeepAlives(2);
    EXPECT_EQ(KeepAliveTimes(), (std::vector<std::int64_t>{75000, 90000}));
}

TEST_F(IceConnectedMediaComponentTest, NoKeepAliveAfterTheComponentStops)
{
    const char* const ends[] = {"Close", "Abort", "ShutdownWrite", "Destroyed"};
    for (const char* end : ends)
    {
        SCOPED_TRACE(end);
        stunClient->indications.clear();
        start = IO::RuntimeClock::now();
        IceConnectedMediaComponentPtr component = Make();
        IO::Channels::IMessageChannel& message = *component;
        AdvanceTo(5000);
        if (std::string(end) == "Close")
            message.close();
        else if (std::string(end) == "Abort")
            message.abort();
        else if (std::string(end) == "ShutdownWrite")
            message.async_shutdown_write([](const boost::system::error_code&) {});
        else
            component.reset();
        // The write after the end checks that a late write does not start the timer again. In the
        // "Destroyed" case the pointer is null, and `message` must not be used any more either.
        if (component)
            Write(component);
        // With the 15 s interval, a timer left running would have come due at 15000 and again at
        // 30000, so 40000 leaves room for both.
        AdvanceTo(40000);
        EXPECT_TRUE(stunClient->indications.empty());
    }
}

TEST_F(IceConnectedMediaComponentTest, ShutdownOfAUdpComponentSucceedsPostedAndSendsNothing)
{
    const IceConnectedMediaComponentPtr component = Make();
    // The optional tells a handler that has not run from one that ran with success. It must still
    // be empty straight after the call, because the handler has to come through the io_service and
    // not from inside async_shutdown_write.
    boost::optional<boost::system::error_code> result;
    static_cast<IO::Channels::IMessageChannel&>(*component)
        .async_shutdown_write([&result](const boost::system::error_code& error) { result = error; });
    EXPECT_FALSE(result);
    Settle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    for (const RecordingCheckStunClient::DataCall& call : stunClient->dataCalls)
        EXPECT_NE(call.operation, "ShutdownWrite");

    // The contrast to UDP: over TCP the shutdown does reach the client, as its latest data call
    // and with the TCP transport.
    const IceConnectedMediaComponentPtr tcp = Make(Stun::StunProtocolType::Tcp);
    static_cast<IO::Channels::IStreamChannel&>(*tcp).async_shutdown_write([](const boost::system::error_code&) {});
    ASSERT_FALSE(stunClient->dataCalls.empty());
    EXPECT_EQ(stunClient->dataCalls.back().operation, "ShutdownWrite");
    EXPECT_EQ(stunClient->dataCalls.back().transportId, Id(Stun::StunProtocolType::Tcp));
}

TEST_F(IceConnectedMediaComponentTest, BothSidesMapOntoTheApplicationDataOfThePairsTransport)
{
    const IceConnectedMediaComponentPtr component = Make();
    IO::Channels::IMessageChannel& message = *component;
    IO::Channels::IStreamChannel& stream = *component;
    // The sizes 32, 7, 9 and 3 all differ, so a call mapped to the wrong operation or given the
    // wrong buffer shows up in the list below. Close and abort are recorded with size 0.
    char buffer[32] = {};
    const auto ignore = [](const boost::system::error_code&, std::size_t) {};
    message.async_read_message(boost::asio::buffer(buffer), ignore);
    message.async_write_message(boost::asio::buffer(buffer, 7), ignore);
    stream.async_read_some(boost::asio::buffer(buffer, 9), ignore);
    stream.async_write_some(boost::asio::buffer(buffer, 3), ignore);
    message.close();
    stream.abort();
    std::vector<std::string> calls;
    for (const RecordingCheckStunClient::DataCall& call : stunClient->dataCalls)
    {
        EXPECT_EQ(call.transportId, Id(Stun::StunProtocolType::Udp));
        calls.push_back(call.operation + " " + std::to_string(call.size));
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"ReceiveDatagram 32", "SendDatagram 7", "ReadSome 9", "WriteSome 3",
                                               "Close 0", "Abort 0"}));
    EXPECT_EQ(message.GetMaxMessageSize(), 1200u);
    EXPECT_EQ(&stream.lowest_layer(), &stream);
    // One entry only, although both the message and the stream side have been used: they share a
    // single application data route.
    EXPECT_EQ(stunClient->applicationDataRoutes, (std::vector<Stun::StunTransportId>{Id(Stun::StunProtocolType::Udp)}));
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
