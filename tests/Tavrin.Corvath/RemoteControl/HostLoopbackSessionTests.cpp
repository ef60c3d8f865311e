#include "Tavrin.Corvath/RemoteControl/HostLoopbackSession.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "IO/RuntimeClock.h"
#include "Support/ChildProcess.h"
#include "Support/ManualClock.h"
#include "Support/OutsidePrograms.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostLaunch.h"
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostStandIn.h"

#include <boost/asio/io_service.hpp>
#include <boost/chrono/chrono_io.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Tavrin::RemoteControl::HostLoopbackSession;
using Tavrin::Testing::HostScript;
using Tavrin::Testing::ProcessLogCapture;
using Tavrin::Testing::SessionOf;
namespace chrono = boost::chrono;

namespace {

const std::string kPrefix = "E [HostLoopbackSession S-1] ";

// rfind with position 0 can match only at the beginning, which makes it a prefix test. It serves
// for log lines whose ending the tests leave open.
std::size_t LinesStartingWith(const std::string& start)
{
    std::size_t count = 0;
    for (const std::string& line : ProcessLogCapture::Instance().Lines())
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

// One status entry as the logging callback got it: the path's state and session
// type, whether it was the last, and when (ms after the test's start).
struct Entry
{
    std::string state;
    std::string type;
    bool final;
    long long atMs;

    // Comparing atMs too means that a comparison of entry lists also checks the exact millisecond
    // of each report.
    bool operator==(const Entry& other) const
    {
        return state == other.state && type == other.type && final == other.final && atMs == other.atMs;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << entry.state << "/" << entry.type << (entry.final ? " final" : "") << " @" << entry.atMs << "ms";
}

// A leading slash gives an empty first segment and a trailing one adds nothing: "/a/b/" becomes
// "", "a", "b". The indexes used in Make count that way.
std::vector<std::string> Segments(const std::string& path)
{
    std::vector<std::string> segments;
    std::stringstream in(path);
    for (std::string segment; std::getline(in, segment, '/');)
        segments.push_back(segment);
    return segments;
}

struct LoopbackSession : ::testing::Test
{
    ProcessLogCapture& log = ProcessLogCapture::Instance();
    Tavrin::Testing::ManualClock clock;
    // Declared after clock, and so initialized after it: the start is read from the manual clock,
    // and entry times come out as exact sums of the advances.
    const Tavrin::IO::RuntimeClock::time_point start = Tavrin::IO::RuntimeClock::now();
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    Tavrin::IO::IOWorkGuard guard{service};
    Tavrin::Testing::TemporaryDirectory folder;
    std::vector<Entry> entries;
    int failures = 0;
    std::unique_ptr<HostLoopbackSession> session;
    unsigned short port = 0;
    Tavrin::Process::IProcessPtr host;

    // The session's callbacks write to members of this fixture, and Stop itself reports an entry.
    // Stopping here, in the destructor's body, lets that happen while the members still exist.
    ~LoopbackSession() override
    {
        host.reset();
        if (session)
            session->Stop();
        session.reset();
        // Runs handlers that the stop has left queued before the members they may use are
        // destroyed.
        Tavrin::Testing::RunAWhile(service);
    }

    long long NowMs() const
    {
        return chrono::duration_cast<chrono::milliseconds>(Tavrin::IO::RuntimeClock::now() - start).count();
    }

    void Make(int sessionType = 0)
    {
        session.reset(new HostLoopbackSession(
            SessionOf("S-1", sessionType), "agent-guid", "agent-password", [this] { ++failures; },
            [this](const std::string& path, bool final) {
                const std::vector<std::string> segments = Segments(path);
                // In a lambda, ASSERT leaves only the lambda: a path with another number of
                // segments fails the test and adds no entry, and the indexes below stay in range.
                ASSERT_EQ(segments.size(), 12u) << path;
                EXPECT_EQ(segments[5], "s-1") << "lower-cased";
                entries.push_back(Entry{segments[6], segments[9], final, NowMs()});
            }));
        port = session->Start();
        ASSERT_NE(port, 0);
    }

    // Launches the stand-in with the script, against the session's port.
    void Launch(const std::string& steps, int sessionType = 0)
    {
        const HostScript script(steps);
        host = Tavrin::RemoteControl::StartRemoteControlHostProcess(
            Tavrin::RemoteControl::RemoteControlHostLaunchParameters(1, SessionOf("S-1", sessionType), "", port),
            Tavrin::Process::ExitHandler());
        // The id is known only once the process has been started. From then on the session can
        // tell the host's connection from that of another process of the same user.
        session->SetHostProcessId(host->GetProcessId());
    }

    // Suits checks that nothing happens. Where something must happen, tests advance the clock
    // directly and then use RunUntil, which waits for the event itself.
    void Advance(const chrono::nanoseconds& step)
    {
        clock.Advance(step);
        Tavrin::Testing::RunAWhile(service);
    }

    void RunUntilEntries(std::size_t count)
    {
        Tavrin::Testing::RunUntil(service, [&] { return entries.size() >= count; });
    }

    // The file's appearance lets a script go on from its wait step, so name has to be the one the
    // gate path was built from.
    std::string Release(const std::string& name)
    {
        const std::string path = (folder.Path() / name).string();
        std::ofstream(path) << "go";
        return path;
    }
};

TEST_F(LoopbackSession, AHostThatNeverConnectsFailsOnceExactlyAtFiveSecondsAndIsStillTakenLater)
{
    Make();
    Advance(chrono::milliseconds(4999));
    EXPECT_EQ(failures, 0) << "nothing at 5 s - 1 ms";
    clock.Advance(chrono::milliseconds(1));
    Tavrin::Testing::RunUntil(service, [&] { return failures == 1; });
    EXPECT_EQ(log.Count(kPrefix + "Accept on loopback socket timed out"), 1u);
    Advance(chrono::seconds(30));
    EXPECT_EQ(failures, 1) << "once";

    Launch("loopback,request,drain");
    RunUntilEntries(1);
    // 4999 + 1 + 30000 ms: the time-out reports a failure but leaves the port listening, so a host
    // that comes 30 s later is still accepted.
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 35000}}));
}

TEST_F(LoopbackSession, AConnectAt4900MillisecondsCancelsTheTimeOut)
{
    Make();
    Advance(chrono::milliseconds(4900));
    Launch("loopback,request,drain");
    RunUntilEntries(1);
    Advance(chrono::milliseconds(100));
    Advance(chrono::seconds(10));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(log.Count(kPrefix + "Accept on loopback socket timed out"), 0u);
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 4900}}));
}

TEST_F(LoopbackSession, StartedAtOnceActiveEverySixtySecondsAndEndedWithFinalOnStop)
{
    Make(2);
    Launch("loopback,request,drain", 2);
    RunUntilEntries(1);
    Advance(chrono::milliseconds(59999));
    EXPECT_EQ(entries.size(), 1u) << "nothing at 60 s - 1 ms";
    for (int minute = 1; minute <= 3; ++minute)
    {
        // The clock already stands at 59999, so the first minute lacks just 1 ms and the later
        // ones take a full 60000. Waiting for the entry in each round lets the timer be set again
        // before the next advance.
        clock.Advance(chrono::milliseconds(minute == 1 ? 1 : 60000));
        RunUntilEntries(1 + static_cast<std::size_t>(minute));
    }
    session->Stop();
    // The clock does not move between the third active entry and the stop, so both carry 180000,
    // and only the ended entry is final.
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "2", false, 0},
                                           {"active", "2", false, 60000},
                                           {"active", "2", false, 120000},
                                           {"active", "2", false, 180000},
                                           {"ended", "2", true, 180000}}));
    Advance(chrono::seconds(120));
    EXPECT_EQ(entries.size(), 5u) << "nothing after the final entry";
    // Stop closes the connection under the pending read, which is logged as a lost connection
    // exactly once.
    Tavrin::Testing::RunUntil(
        service, [&] { return LinesStartingWith(kPrefix + "Lost connection to the loopback socket") == 1; });
}

TEST_F(LoopbackSession, ASecondRequestReportsStartedAgainAndReArmsTheTimer)
{
    Make();
    const std::string gate = (folder.Path() / "second").string();
    Launch("loopback,request,wait:" + gate + ",request,drain");
    RunUntilEntries(1);
    Advance(chrono::seconds(30));
    Release("second");
    RunUntilEntries(2);
    // The clock reaches 60000, where the first request's period would have ended. The second
    // request came at 30000, so its own period ends at 90000, and 89999 must still be silent.
    Advance(chrono::seconds(30));
    EXPECT_EQ(entries.size(), 2u) << "the first period was cancelled";
    Advance(chrono::milliseconds(29999));
    EXPECT_EQ(entries.size(), 2u);
    clock.Advance(chrono::milliseconds(1));
    RunUntilEntries(3);
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 0},
                                           {"started", "1", false, 30000},
                                           {"active", "1", false, 90000}}));
}

TEST_F(LoopbackSession, StopBeforeAnyRequestSendsEndedWithTypeOneAndEachStopAnother)
{
    Make(2);
    session->Stop();
    session->Stop();
    // The session was made with type 2, but without a request the entry carries 1: the type given
    // to Make is not what gets reported.
    EXPECT_EQ(entries, (std::vector<Entry>{{"ended", "1", true, 0}, {"ended", "1", true, 0}}));
    // The pending accept ends with the listening socket.
    Tavrin::Testing::RunUntil(service, [&] { return failures == 1; });
    // Goes past the 5 s limit of the accept, which would otherwise count a second failure.
    Advance(chrono::seconds(10));
    EXPECT_EQ(failures, 1) << "the accept timer says nothing more";
}

TEST_F(LoopbackSession, PingsUnknownTypesAndIncompleteRequestsAreSkippedAndReadingGoesOn)
{
    Make();
    // 0803: a session type the schema does not declare.
    Launch("loopback,frame:18,frame:77,request:,request:0803,request,drain");
    RunUntilEntries(1);
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 0}}));
    EXPECT_EQ(log.Count(kPrefix + "Received unexpected message of type 18"), 1u);
    EXPECT_EQ(log.Count(kPrefix + "Received unexpected message of type 77"), 1u);
    // Two lines, one for the empty payload and one for 0803: neither leaves a session type set.
    // The plain request after them is still read correctly, so a skipped message does not upset
    // the reading of the next.
    EXPECT_EQ(log.Count(kPrefix + "Received incomplete session type message"), 2u);
}

TEST_F(LoopbackSession, AHugeAnnouncedLengthThenTheHostsEndIsALostConnectionAndNothingElse)
{
    Make();
    Launch("loopback,huge,exit:0");
    Tavrin::Testing::RunUntil(
        service, [&] { return LinesStartingWith(kPrefix + "Lost connection to the loopback socket") == 1; });
    EXPECT_TRUE(entries.empty());
    // Losing a connection that was already accepted goes to the log, not to the failure callback.
    EXPECT_EQ(failures, 0);
}

// The loopback port once took whatever connected first, and any local process can
// connect to it: the host then had nowhere to report to.
TEST_F(LoopbackSession, RegressionLoopbackSquatterAnotherUsersConnectionIsRefusedAndTheHostStillGetsIn)
{
    using Tavrin::Testing::ChildProcess;
    using Tavrin::Testing::OutsideProgram;
    // No host has been launched yet, so the session has no process id to compare and the refusal
    // rests on the user id alone. setpriv needs the privilege to change user ids.
    Make();
    // nobody's connection, first: closed (socat then ends) and logged.
    ChildProcess squatter({OutsideProgram("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups",
                           OutsideProgram("socat"), "-u", "TCP:127.0.0.1:" + std::to_string(port), "OPEN:/dev/null"},
                          {}, ChildProcess::InheritOutput);
    Tavrin::Testing::RunUntil(service, [&] {
        return log.Count(kPrefix + "Refused a loopback connection that is not the host's: it belongs to uid 65534") == 1;
    });
    Tavrin::Testing::RunUntil(service, [&] { return !squatter.IsRunning(); });
    // The refused connection neither stops nor restarts the 5 s limit. The host arrives at 4900,
    // and the 200 ms after its entry take the clock to 5100, past the limit, without a failure.
    Advance(chrono::milliseconds(4900));
    Launch("loopback,request,drain");
    RunUntilEntries(1);
    Advance(chrono::milliseconds(200));
    EXPECT_EQ(failures, 0) << "the host came within the same 5 s";
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 4900}}));
}

TEST_F(LoopbackSession, RegressionLoopbackSquatterOnceTheHostIsKnownAnotherProcessOfOursIsRefused)
{
    using Tavrin::Testing::ChildProcess;
    using Tavrin::Testing::OutsideProgram;
    Make();
    const std::string gate = (folder.Path() / "connect").string();
    // Holding the host at the gate fixes the order: its process id is known to the session, but
    // the other program connects first.
    Launch("wait:" + gate + ",loopback,request,drain");
    // Runs under the same user as the tests, so the user id cannot tell it from the host; the
    // process holding the connection has to decide.
    ChildProcess other({OutsideProgram("socat"), "-u", "TCP:127.0.0.1:" + std::to_string(port), "OPEN:/dev/null"}, {},
                       ChildProcess::InheritOutput);
    Tavrin::Testing::RunUntil(service, [&] {
        return log.Count(kPrefix + "Refused a loopback connection that is not the host's: the host (" +
                         std::to_string(host->GetProcessId()) + ") does not hold it") == 1;
    });
    Tavrin::Testing::RunUntil(service, [&] { return !other.IsRunning(); });
    // Opened only after the other program has been refused and has ended, so the entry that
    // follows can come only from the host.
    Release("connect");
    RunUntilEntries(1);
    EXPECT_EQ(entries, (std::vector<Entry>{{"started", "1", false, 0}}));
    EXPECT_EQ(failures, 0);
}

} // namespace
