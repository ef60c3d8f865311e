/*
 * Launches a small helper program through CreateProcess and checks that its end shows up correctly
 * in the exit report, the process object, the log and the process table. Reports arrive on the
 * fixture's service thread, so a test that needs the outcome first waits for the report and then
 * looks at the rest. Tests that assert how many reports came drain the service first, so that one
 * still queued is counted too.
 */
#include "Process/ProcessUnix.h"

#include "Process/ChildReaper.h"
#include "Process/ProcessException.h"
#include "Process/ProcessFactory.h"
#include "Process/ProcessTestFixture.h"

#include <boost/pointer_cast.hpp>

#include <gtest/gtest.h>

#include <signal.h>

using Tavrin::Process::ChildReaper;
using Tavrin::Process::CreateProcess;
using Tavrin::Process::IProcessPtr;
using Tavrin::Process::ProcessException;
using Tavrin::Process::ProcessUnix;
using Tavrin::Testing::CountZombieChildren;
using Tavrin::Testing::EventuallyTrue;
using Tavrin::Testing::ExitRecorder;
using Tavrin::Testing::ProcessExists;
using Tavrin::Testing::Logged;
using Tavrin::Testing::PidOf;
using Tavrin::Testing::ProcessTest;
using Tavrin::Testing::Success;
using Tavrin::Testing::ProcessTestChild;

namespace {

class ProcessUnixTest : public ProcessTest
{
protected:
    // The handler keeps a plain pointer to recorder, so recorder has to live until the report has
    // come.
    boost::shared_ptr<ProcessUnix> Launch(const std::vector<std::wstring>& args, ExitRecorder& recorder)
    {
        return boost::dynamic_pointer_cast<ProcessUnix>(CreateProcess(ProcessTestChild(), args, recorder.Handler()));
    }

    boost::shared_ptr<ProcessUnix> Launch(const std::vector<std::wstring>& args)
    {
        return Launch(args, m_recorder);
    }

    static std::string Prefix(pid_t pid) { return "[Process " + std::to_string(pid) + "] "; }
};

} // namespace

TEST_F(ProcessUnixTest, TerminateReportsTheGivenCodeAndOnlyTheFirstCounts)
{
    const boost::shared_ptr<ProcessUnix> process = Launch({L"wait"});
    // Starts as a failure, so the comparison below proves that Terminate overwrites it on success.
    boost::system::error_code error(1, boost::system::generic_category());
    process->Terminate(7, error);
    EXPECT_EQ(error, Success());
    process->Terminate(8, error);
    EXPECT_EQ(error, Success());

    // The code given to Terminate is reported, not the negated signal number that a kill from
    // outside yields.
    const ExitRecorder::Report report = m_recorder.WaitForReport();
    EXPECT_EQ(report.error, Success());
    EXPECT_EQ(report.code, boost::optional<int>(7));
    EXPECT_EQ(process->GetExitStatus(error), 7);
    EXPECT_EQ(error, Success());
    EXPECT_FALSE(process->IsRunning());
    // One line for two calls: the second Terminate neither changes the code nor logs again.
    EXPECT_EQ(Tavrin::Testing::ProcessLogCapture::Instance().Count("I " + Prefix(process->GetPid()) + "Terminated"),
              1u);
}

TEST_F(ProcessUnixTest, TerminateAfterTheRecordedEndChangesNothing)
{
    const boost::shared_ptr<ProcessUnix> process = Launch({L"exit", L"2"});
    // Waiting here makes sure the end is recorded before Terminate is called; otherwise 9 could
    // win over 2.
    EXPECT_EQ(m_recorder.WaitForReport().code, boost::optional<int>(2));
    boost::system::error_code error;
    process->Terminate(9, error);
    EXPECT_EQ(error, Success());
    EXPECT_EQ(process->GetExitStatus(error), 2);
    EXPECT_FALSE(Logged('I', Prefix(process->GetPid()) + "Terminated"));
    // Lets a second report run, had Terminate queued one, before the count is taken.
    m_serviceThread.Drain();
    EXPECT_EQ(m_recorder.Count(), 1u);
}

// A signal is reported as its negated number: SIGTERM (15) gives -15, while a child that exits
// with status 15 gives 15.
TEST_F(ProcessUnixTest, ChildKilledBySignalIsDistinguishableFromOneThatExitedWithThatNumber)
{
    ExitRecorder killedRecorder;
    const boost::shared_ptr<ProcessUnix> killed = Launch({L"wait"}, killedRecorder);
    ASSERT_EQ(::kill(killed->GetPid(), SIGTERM), 0);
    const ExitRecorder::Report killedReport = killedRecorder.WaitForReport();

    ExitRecorder exitedRecorder;
    const boost::shared_ptr<ProcessUnix> exited = Launch({L"exit", std::to_wstring(SIGTERM)}, exitedRecorder);
    const ExitRecorder::Report exitedReport = exitedRecorder.WaitForReport();

    EXPECT_EQ(killedReport.error, Success());
    EXPECT_EQ(killedReport.code, boost::optional<int>(-SIGTERM));
    EXPECT_EQ(exitedReport.error, Success());
    EXPECT_EQ(exitedReport.code, boost::optional<int>(SIGTERM));
    EXPECT_TRUE(Logged('I', Prefix(killed->GetPid()) + "Exited due to signal(15)"));
    EXPECT_TRUE(Logged('I', Prefix(exited->GetPid()) + "Exited(15)"));
}

TEST_F(ProcessUnixTest, WatcherLogsItsStartAndTheExit)
{
    const boost::shared_ptr<ProcessUnix> process = Launch({L"exit", L"3"});
    // The log is read straight after the report without polling, so the exit line must be written
    // before the handler runs.
    m_recorder.WaitForReport();
    EXPECT_TRUE(Logged('I', Prefix(process->GetPid()) + "Created"));
    EXPECT_TRUE(Logged('I', Prefix(process->GetPid()) + "Exited(3)"));
}

TEST_F(ProcessUnixTest, DroppingTheProcessLeavesTheChildRunningAndStillReportsItsEnd)
{
    // Only the pid leaves the block below; the test's hold on the process object ends there while
    // the child still waits.
    pid_t pid;
    {
        const boost::shared_ptr<ProcessUnix> process = Launch({L"wait"});
        pid = process->GetPid();
    }
    char state = '?';
    pid_t parent = 0;
    ASSERT_TRUE(Tavrin::Testing::ReadProcessState(pid, state, parent));
    // A zombie still has an entry under /proc, so finding the process is not enough to show that
    // it runs.
    EXPECT_NE(state, 'Z');
    m_serviceThread.Drain();
    // Dropping the object must not itself be reported as an end.
    EXPECT_EQ(m_recorder.Count(), 0u);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const ExitRecorder::Report report = m_recorder.WaitForReport();
    EXPECT_EQ(report.error, Success());
    EXPECT_EQ(report.code, boost::optional<int>(-SIGKILL));
    EXPECT_TRUE(EventuallyTrue([pid] { return !ProcessExists(pid); }));
    EXPECT_TRUE(Logged('I', Prefix(pid) + "Exited due to signal(9)"));
    EXPECT_TRUE(EventuallyTrue([] { return ChildReaper::Instance()->GetPendingCount() == 0; }));
    m_serviceThread.Drain();
    EXPECT_EQ(m_recorder.Count(), 1u);
}

// The child of a dropped process used to stay a zombie once it ended.
TEST_F(ProcessUnixTest, ChildThatOutlivesItsOwnerIsReaped)
{
    pid_t pid;
    {
        const boost::shared_ptr<ProcessUnix> process = Launch({L"wait"});
        pid = process->GetPid();
    }
    ::kill(pid, SIGTERM);
    // A zombie counts as existing here, so this holds only once the child has been reaped.
    EXPECT_TRUE(EventuallyTrue([pid] { return !ProcessExists(pid); }));
    EXPECT_TRUE(EventuallyTrue([] { return ChildReaper::Instance()->GetPendingCount() == 0; }));
}

TEST_F(ProcessUnixTest, HundredLaunchesLeaveNoZombie)
{
    // Held by pointer so that the recorders stay in place while the vector grows: the handlers
    // point at them.
    std::vector<std::unique_ptr<ExitRecorder>> recorders;
    std::vector<boost::shared_ptr<ProcessUnix>> kept;
    for (int i = 0; i < 100; ++i)
    {
        recorders.emplace_back(new ExitRecorder);
        // The codes cycle through 0 to 6, so launch 9 exits with 2 and a report delivered to a
        // neighbour's recorder would show.
        boost::shared_ptr<ProcessUnix> process = Launch({L"exit", std::to_wstring(i % 7)}, *recorders.back());
        // Every other one is dropped at once, the rest are watched to their end.
        if (i % 2 == 0)
            kept.push_back(process);
    }
    // The dropped ones are reported as well.
    for (std::size_t i = 0; i < recorders.size(); ++i)
        EXPECT_EQ(recorders[i]->WaitForReport().code, boost::optional<int>(static_cast<int>(i % 7)));
    // CountZombieChildren returns -1 when /proc cannot be opened, which fails this check instead
    // of passing it.
    EXPECT_TRUE(EventuallyTrue([] { return CountZombieChildren() == 0; }));
    EXPECT_TRUE(EventuallyTrue([] { return ChildReaper::Instance()->GetPendingCount() == 0; }));
    m_serviceThread.Drain();
    for (const auto& recorder : recorders)
        EXPECT_EQ(recorder->Count(), 1u);
}

// A failed start must not leave the child that tried behind.
TEST_F(ProcessUnixTest, FailedStartsLeaveNoZombie)
{
    for (int i = 0; i < 100; ++i)
        EXPECT_THROW(CreateProcess("/nonexistent/tavrin-test-program", {}, m_recorder.Handler()), ProcessException);
    // Eventually: a child of an earlier test may have just ended, for the reaper to take.
    // One that a failed start left behind stays.
    EXPECT_TRUE(EventuallyTrue([] { return CountZombieChildren() == 0; }));
    // The failure is told by the exception alone; the handler that was passed in must not hear of
    // it as well.
    m_serviceThread.Drain();
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(ProcessUnixTest, EmptyExitHandlerIsNeverCalled)
{
    const boost::shared_ptr<ProcessUnix> process =
        boost::dynamic_pointer_cast<ProcessUnix>(CreateProcess(ProcessTestChild(), {L"exit", L"4"}, {}));
    // Without a handler there is no report to wait for, so the state is polled.
    EXPECT_TRUE(EventuallyTrue([&process] { return !process->IsRunning(); }));
    boost::system::error_code error;
    EXPECT_EQ(process->GetExitStatus(error), 4);
}
