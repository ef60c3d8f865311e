/*
 * Checks that an AttachedProcess ends its child when it is destroyed and that the exit handler
 * given to CreateProcess still hears of it, with code 65535. The helper runs in wait mode, so it
 * ends only when something kills it, and the tests then wait on the fixture's m_recorder for the
 * report.
 */
#include "Process/AttachedProcess.h"

#include "Process/ChildReaper.h"
#include "Process/ProcessFactory.h"
#include "Process/ProcessTestFixture.h"
#include "Process/ProcessUnix.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <gtest/gtest.h>

using Tavrin::Process::AttachedProcess;
using Tavrin::Process::CreateProcess;
using Tavrin::Process::IProcessPtr;
using Tavrin::Process::ProcessUnix;
using Tavrin::Testing::EventuallyTrue;
using Tavrin::Testing::ProcessExists;
using Tavrin::Testing::PidOf;
using Tavrin::Testing::ProcessTest;
using Tavrin::Testing::Success;
using Tavrin::Testing::ProcessTestChild;

namespace {

// The alias gives these tests a suite name of their own on the shared fixture.
typedef ProcessTest AttachedProcessTest;

} // namespace

TEST_F(AttachedProcessTest, DroppingItKillsTheChildWith65535)
{
    const IProcessPtr process = CreateProcess(ProcessTestChild(), {L"wait"}, m_recorder.Handler());
    {
        // process outlives this scope, so it is the wrapper's destructor that ends the child and
        // not the loss of the last reference.
        const AttachedProcess attached(process);
        EXPECT_TRUE(attached.IsRunning());
    }
    const Tavrin::Testing::ExitRecorder::Report report = m_recorder.WaitForReport();
    EXPECT_EQ(report.error, Success());
    EXPECT_EQ(report.code, boost::optional<int>(65535));
}

// Dropping the last reference once took the watch of the child with it: the child
// was killed and reaped, but its end, 65535, never reached the exit handler.
TEST_F(AttachedProcessTest, RegressionLostExitReportDroppingTheLastReferenceStillReports65535)
{
    pid_t pid = 0;
    {
        IProcessPtr attached;
        {
            const IProcessPtr inner = CreateProcess(ProcessTestChild(), {L"wait"}, m_recorder.Handler());
            // The pid is taken now because no process object is left to ask after the scopes
            // close.
            pid = PidOf(inner);
            // Once inner is gone the wrapper holds the test's only reference, so closing the outer
            // scope drops the wrapper and the process together.
            attached = boost::make_shared<AttachedProcess>(inner);
        }
    }
    const Tavrin::Testing::ExitRecorder::Report report = m_recorder.WaitForReport();
    EXPECT_EQ(report.error, Success());
    EXPECT_EQ(report.code, boost::optional<int>(65535));
    EXPECT_TRUE(EventuallyTrue([pid] { return !ProcessExists(pid); }));
    EXPECT_TRUE(EventuallyTrue([] { return Tavrin::Process::ChildReaper::Instance()->GetPendingCount() == 0; }));
    // Handler calls that are already queued get to run first, so a second report would show in the
    // count.
    m_serviceThread.Drain();
    EXPECT_EQ(m_recorder.Count(), 1u);
}

TEST_F(AttachedProcessTest, ForwardsItsOperationsAndAnEarlierTerminateWins)
{
    const IProcessPtr process = CreateProcess(ProcessTestChild(), {L"wait"}, m_recorder.Handler());
    {
        AttachedProcess attached(process);
        // The error starts as a failure, so the check after Terminate proves that the call resets
        // it.
        boost::system::error_code error(1, boost::system::generic_category());
        attached.Terminate(5, error);
        EXPECT_EQ(error, Success());
        EXPECT_EQ(m_recorder.WaitForReport().code, boost::optional<int>(5));
        EXPECT_FALSE(attached.IsRunning());
        EXPECT_EQ(attached.GetExitStatus(error), 5);
        EXPECT_EQ(error, Success());
    }
    boost::system::error_code error;
    // Asked again after the wrapper is destroyed: its destructor must not replace the earlier 5
    // with 65535.
    EXPECT_EQ(process->GetExitStatus(error), 5);
}
