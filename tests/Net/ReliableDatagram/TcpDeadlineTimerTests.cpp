/*
 * Drives a TcpDeadlineTimer under a manual clock and compares the times at which its handler ran
 * with the expected ones. A table of cases feeds Fired, which builds a new clock, service, queue
 * and timer for a case, moves the clock from one interesting time to the next and records the
 * handler's runs. Owner actions are posted to the actor queue, so they take effect only when the
 * service runs. A separate test drops the timer while a wait is outstanding and expects silence.
 */
#include "Net/ReliableDatagram/TcpDeadlineTimer.h"

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/RuntimeClock.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using Tavrin::Net::ErsatzTcp::TcpDeadlineTimer;
namespace IO = Tavrin::IO;

namespace {

// What the owner does at a time (milliseconds from the start): sets the deadline,
// withdraws it, or stops the timer.
struct Step
{
    enum What
    {
        Arm,
        Disarm,
        Stop
    };
    std::int64_t at;
    What what;
    // An absolute time in milliseconds from the start, not a delay after at. It is read for Arm
    // only; Disarm and Stop rows carry 0 to fill the place.
    std::int64_t deadline;
};

struct DeadlineCase
{
    const char* name;
    std::vector<Step> steps;
    // When the handler ran.
    std::vector<std::int64_t> fired;
};

// Steps the manual clock through every time a case names (and 1 ms before each
// deadline, so that a handler that runs early is seen then), running what is due.
std::vector<std::int64_t> Fired(const std::vector<Step>& steps)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    // Read while the manual clock is in place, so that start plus t names a time the loop can set
    // exactly.
    const IO::RuntimeClock::time_point start = IO::RuntimeClock::now();
    const auto now = [&] {
        return boost::chrono::duration_cast<boost::chrono::milliseconds>(IO::RuntimeClock::now() - start).count();
    };
    const auto queue = boost::make_shared<IO::ActorQueue>(service);
    const auto proxy = boost::make_shared<IO::ActorQueueProxy>(queue);
    std::vector<std::int64_t> fired;
    const boost::shared_ptr<TcpDeadlineTimer> timer =
        TcpDeadlineTimer::Create(service, proxy, [&] { fired.push_back(now()); });

    // A last stop well past the latest deadline in the table (300), so that a second or stray late
    // run would still be recorded. The set sorts the times and drops duplicates: arming at 99
    // coincides with the check 1 ms before deadline 100.
    std::set<std::int64_t> times = {1000};
    for (const Step& s : steps)
    {
        times.insert(s.at);
        if (s.what == Step::Arm)
        {
            times.insert(s.deadline - 1);
            times.insert(s.deadline);
        }
    }
    for (const std::int64_t t : times)
    {
        clock.Set(start + boost::chrono::milliseconds(t));
        // Waits that end at t are handled before the steps of t are posted. The second run below
        // carries out those steps, and with them a deadline already past: armed at 10 for 5, the
        // handler is recorded at 10.
        Tavrin::Testing::RunAWhile(service);
        for (const Step& s : steps)
            if (s.at == t)
                queue->Post([&, s] {
                    if (s.what == Step::Arm)
                        timer->Arm(start + boost::chrono::milliseconds(s.deadline));
                    else if (s.what == Step::Disarm)
                        timer->Disarm();
                    else
                        timer->Stop();
                });
        Tavrin::Testing::RunAWhile(service);
    }
    // The handler refers to fired and now, both locals, so the timer is stopped and the service
    // run once more before they go out of scope.
    timer->Stop();
    Tavrin::Testing::RunAWhile(service);
    return fired;
}

} // namespace

TEST(TcpDeadlineTimer, TheHandlerRunsAtTheLatestDeadlineSetAndOnlyThen)
{
    // In the second case the clock visits 0, 50, 99, 100, 149, 150 and 1000. A timer that kept its
    // first deadline would add 100 to the result, and one that ran early would add 149.
    const std::vector<DeadlineCase> cases = {
        {"armed once", {{0, Step::Arm, 100}}, {100}},
        {"moved later: not at the first deadline", {{0, Step::Arm, 100}, {50, Step::Arm, 150}}, {150}},
        {"moved later over and over, as by an acknowledgement per packet",
         {{0, Step::Arm, 100},
          {20, Step::Arm, 120},
          {40, Step::Arm, 140},
          {60, Step::Arm, 160},
          {80, Step::Arm, 180},
          {99, Step::Arm, 199},
          {150, Step::Arm, 250}},
         {250}},
        {"moved sooner", {{0, Step::Arm, 100}, {10, Step::Arm, 50}}, {50}},
        {"moved sooner, then later again", {{0, Step::Arm, 100}, {10, Step::Arm, 50}, {20, Step::Arm, 300}}, {300}},
        {"disarmed", {{0, Step::Arm, 100}, {50, Step::Disarm, 0}}, {}},
        {"disarmed, then armed again later", {{0, Step::Arm, 100}, {50, Step::Disarm, 0}, {60, Step::Arm, 200}}, {200}},
        {"disarmed, then armed again sooner than the wait's end",
         {{0, Step::Arm, 100}, {50, Step::Disarm, 0}, {60, Step::Arm, 70}},
         {70}},
        {"armed again after it ran", {{0, Step::Arm, 100}, {150, Step::Arm, 250}}, {100, 250}},
        {"a deadline already past runs at once", {{10, Step::Arm, 5}}, {10}},
        {"stopped: nothing runs, not even after a further arm",
         {{0, Step::Arm, 100}, {50, Step::Stop, 0}, {60, Step::Arm, 80}},
         {}},
    };
    for (const DeadlineCase& c : cases)
        EXPECT_EQ(Fired(c.steps), c.fired) << c.name;
}

TEST(TcpDeadlineTimer, ATimerGoneBeforeItsWaitEndedRunsNothing)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    const auto queue = boost::make_shared<IO::ActorQueue>(service);
    const auto proxy = boost::make_shared<IO::ActorQueueProxy>(queue);
    int fired = 0;
    {
        const boost::shared_ptr<TcpDeadlineTimer> timer =
            TcpDeadlineTimer::Create(service, proxy, [&] { ++fired; });
        // The service has not run yet when the block ends, so the test gives up its pointer with
        // the wait outstanding. Advancing by 200 ms then passes the deadline at 100 ms.
        timer->Arm(IO::RuntimeClock::Add(IO::RuntimeClock::now(), boost::chrono::milliseconds(100)));
    }
    clock.Advance(boost::chrono::milliseconds(200));
    Tavrin::Testing::RunAWhile(service);
    EXPECT_EQ(fired, 0);
}
