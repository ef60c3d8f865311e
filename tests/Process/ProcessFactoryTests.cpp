/*
 * Launches real children through the process factory and checks both what reaches them and what is
 * reported back. Where the child has to judge its own session, environment or signals, it answers
 * with its exit status, which RunChild takes from the exit report. Other tests look from outside,
 * at the log, at the thrown exception or at the child's entries under /proc. Reports arrive
 * through a recorder, so a test waits for one before it reads the result and drains the service
 * thread before it counts.
 */
#include "Process/ProcessFactory.h"

#include "Process/ProcessException.h"
#include "Process/ProcessTestFixture.h"
#include "Process/ProcessUnix.h"
#include "Utility/Exceptions/ErrorInfoTags.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/pointer_cast.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using Tavrin::Process::CreateProcess;
using Tavrin::Process::EnvironmentVariableList;
using Tavrin::Process::IProcessPtr;
using Tavrin::Process::ProcessException;
using Tavrin::Process::ProcessFactory;
using Tavrin::Process::ProcessUnix;
using Tavrin::Testing::Logged;
using Tavrin::Testing::PidOf;
using Tavrin::Testing::ProcessTest;
using Tavrin::Testing::Success;
using Tavrin::Testing::ProcessTestChild;

namespace {

// Lists the open descriptors of a process as "number target", for example "0 /dev/null". It is a
// snapshot, and it is empty when the folder cannot be opened, as for a process that has ended.
std::set<std::string> OpenDescriptors(pid_t pid)
{
    std::set<std::string> descriptors;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return descriptors;
    while (const dirent* entry = ::readdir(directory))
    {
        // Descriptors are named by number, so this skips just the "." and ".." entries.
        if (entry->d_name[0] == '.')
            continue;
        // The target makes a failure readable.
        char target[PATH_MAX] = {};
        // readlink writes no terminator, so the buffer starts zeroed and its last byte is held
        // back. If the descriptor closes in between, the target stays empty.
        const std::string link = folder + "/" + entry->d_name;
        ::readlink(link.c_str(), target, sizeof target - 1);
        descriptors.insert(std::string(entry->d_name) + " " + target);
    }
    ::closedir(directory);
    return descriptors;
}

class ProcessFactoryTest : public ProcessTest
{
protected:
    // Launches the helper, waits for its end and returns the reported code.
    int RunChild(const std::vector<std::wstring>& args, const EnvironmentVariableList& environment = {},
                 bool newSession = false)
    {
        // This form takes the environment and the session flag, which the shorter CreateProcess
        // calls leave out.
        const IProcessPtr process = ProcessFactory::Instance()->CreateProcess(ProcessTestChild(), args, environment,
                                                                              m_recorder.Handler(), newSession);
        const Tavrin::Testing::ExitRecorder::Report report = m_recorder.WaitForReport();
        EXPECT_FALSE(report.error);
        // Returned when the report has no code; neither an exit status (0 to 255) nor a negated
        // signal number can be -1000.
        return report.code.get_value_or(-1000);
    }
};

} // namespace

TEST_F(ProcessFactoryTest, ReportsTheExitStatusOnceAndRecordsIt)
{
    // An exit status keeps eight bits, so 255 is the largest that arrives unchanged.
    for (int status : {0, 3, 255})
    {
        // A new recorder for each round ties the final count to a single launch.
        Tavrin::Testing::ExitRecorder recorder;
        const IProcessPtr process =
            CreateProcess(ProcessTestChild(), {L"exit", std::to_wstring(status)}, recorder.Handler());
        ASSERT_TRUE(process);
        const Tavrin::Testing::ExitRecorder::Report report = recorder.WaitForReport();
        EXPECT_EQ(report.error, Success());
        EXPECT_EQ(report.code, boost::optional<int>(status));
        // There is no polling here, so the end of the child must be recorded before its handler is
        // called.
        EXPECT_FALSE(process->IsRunning());
        boost::system::error_code error(1, boost::system::generic_category());
        EXPECT_EQ(process->GetExitStatus(error), status);
        EXPECT_EQ(error, Success());
        // The first report wakes the test at once; draining gives a second one the chance to
        // arrive before the count.
        m_serviceThread.Drain();
        EXPECT_EQ(recorder.Count(), 1u);
    }
}

TEST_F(ProcessFactoryTest, RefusesAProgramThatCannotStartWithItsErrno)
{
    const Tavrin::Testing::TemporaryDirectory folder;
    const boost::filesystem::path plainFile = folder.Path() / "not-executable";
    // The temporary stream closes the file at the end of the statement. The script itself is
    // valid, so only its mode keeps it from starting: 0644 has no execute bit, and exec then fails
    // with EACCES even for root.
    std::ofstream(plainFile.string()) << "#!/bin/sh\nexit 0\n";
    ::chmod(plainFile.c_str(), 0644);

    const struct
    {
        boost::filesystem::path path;
        int error;
    } cases[] = {
        {folder.Path() / "missing-program", ENOENT},
        {plainFile, EACCES},
        {folder.Path(), EACCES},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path.string());
        try
        {
            CreateProcess(test.path, {}, m_recorder.Handler());
            // Reached only when nothing was thrown; otherwise the checks in the handler would be
            // skipped without a trace.
            ADD_FAILURE() << "launched";
        }
        catch (const ProcessException& e)
        {
            // get_error_info gives null when the exception lacks the tag, so each pointer is
            // asserted before it is read.
            const boost::system::error_code* code = boost::get_error_info<Tavrin::Core::TagErrorCode>(e);
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(*code, boost::system::error_code(test.error, boost::system::system_category()));
            const boost::filesystem::path* path = boost::get_error_info<Tavrin::Utility::TagErrorPath>(e);
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(*path, test.path);
        }
        EXPECT_TRUE(Logged('D', "[Process] Launching Process:" + test.path.string()));
        const boost::system::error_code code(test.error, boost::system::system_category());
        // The entry joins message, category and number on a second line; for ENOENT it ends in
        // "(system:2)".
        EXPECT_TRUE(Logged('E', "[Process] Failed to launch " + test.path.string() + "\n" + code.message() +
                                    " (system:" + std::to_string(test.error) + ")"));
    }
    m_serviceThread.Drain();
    // A failed launch is told by the exception alone, and the exit handler must stay silent.
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(ProcessFactoryTest, LogsTheLaunchWithThePid)
{
    const IProcessPtr process = CreateProcess(ProcessTestChild(), {L"exit", L"0"}, m_recorder.Handler());
    m_recorder.WaitForReport();
    const std::string path = ProcessTestChild().string();
    EXPECT_TRUE(Logged('D', "[Process] Launching Process:" + path));
    // The pid is known only once the child exists, so it appears in this second entry, in the form
    // path(1234).
    EXPECT_TRUE(Logged('D', "[Process] Launched " + path + "(" + std::to_string(PidOf(process)) + ")"));
}

TEST_F(ProcessFactoryTest, ChildInheritsOnlyDescriptorsZeroToTwo)
{
    // pipe sets no close-on-exec flag, so both ends would pass to the child unless the launch
    // prevents it.
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    const IProcessPtr process = CreateProcess(ProcessTestChild(), {L"wait"}, m_recorder.Handler());
    // The child's dynamic loader holds libraries open for a moment while it starts;
    // an inherited descriptor would stay for good.
    std::set<std::string> descriptors;
    const bool onlyStandard = Tavrin::Testing::EventuallyTrue([&] {
        // Each try takes a new listing, and the last one is kept outside the lambda for the
        // failure message.
        descriptors = OpenDescriptors(PidOf(process));
        std::set<std::string> numbers;
        // The number is the text before the first space, so "5 pipe:[99]" counts as "5".
        for (const std::string& descriptor : descriptors)
            numbers.insert(descriptor.substr(0, descriptor.find(' ')));
        return numbers == std::set<std::string>{"0", "1", "2"};
    });
    ::close(inheritable[0]);
    ::close(inheritable[1]);
    boost::system::error_code error;
    // The child would wait forever, so it is ended before the result is checked.
    process->Terminate(0, error);
    m_recorder.WaitForReport();
    EXPECT_TRUE(onlyStandard) << testing::PrintToString(descriptors);
}

TEST_F(ProcessFactoryTest, NewSessionMakesTheChildASessionLeader)
{
    // The helper returns 0 only if its session id equals its own pid.
    EXPECT_EQ(RunChild({L"session"}, {}, true), 0);
}

TEST_F(ProcessFactoryTest, WithoutNewSessionTheChildStaysInOurSession)
{
    EXPECT_EQ(RunChild({L"session"}, {}, false), 1);
}

TEST_F(ProcessFactoryTest, EnvironmentVariablesAreSetForTheChildOnly)
{
    // The parent holds a third value, so the child's answer shows whether it was inherited, taken
    // from the first entry or taken from the last.
    ASSERT_EQ(::setenv("TAVRIN_PROCESS_TEST_OVERRIDDEN", "parent", 1), 0);
    // One name is listed twice on purpose: the later entry wins, so the child must see "child" and
    // not "first".
    const EnvironmentVariableList environment = {{"TAVRIN_PROCESS_TEST_OVERRIDDEN", L"first"},
                                                 {"TAVRIN_PROCESS_TEST_NEW", L"gr\u00fc\u00dfe"},
                                                 {"TAVRIN_PROCESS_TEST_OVERRIDDEN", L"child"}};
    EXPECT_EQ(RunChild({L"env", L"TAVRIN_PROCESS_TEST_OVERRIDDEN", L"child"}, environment), 0);
    // The variable and the argument it is compared with both start as wide text, so this shows
    // that the two are encoded alike; the exact bytes are checked in the test of the arguments.
    EXPECT_EQ(RunChild({L"env", L"TAVRIN_PROCESS_TEST_NEW", L"gr\u00fc\u00dfe"}, environment), 0);
    // The additions must not leak into the launching process: the old value is still there and the
    // new name is unknown.
    EXPECT_STREQ(std::getenv("TAVRIN_PROCESS_TEST_OVERRIDDEN"), "parent");
    EXPECT_EQ(std::getenv("TAVRIN_PROCESS_TEST_NEW"), nullptr);
    ::unsetenv("TAVRIN_PROCESS_TEST_OVERRIDDEN");
}

TEST_F(ProcessFactoryTest, ArgumentsArriveAsUtf8InOrder)
{
    const Tavrin::Testing::TemporaryDirectory folder;
    const std::string output = (folder.Path() / "args.txt").string();
    EXPECT_EQ(RunChild({L"args", std::wstring(output.begin(), output.end()), L"gr\u00fc\u00dfe", L"two words", L"",
                        L"\u6f22\u5b57"}),
              0);
    std::ifstream file(output);
    std::ostringstream text;
    text << file.rdbuf();
    // The empty argument shows up as a blank line, so it was not dropped. The literal is split
    // after \x9f because the hex escape would otherwise take in the "e" that follows.
    EXPECT_EQ(text.str(), "gr\xc3\xbc\xc3\x9f" "e\ntwo words\n\n\xe6\xbc\xa2\xe5\xad\x97\n");
}

TEST_F(ProcessFactoryTest, ChildStartsWithNoSignalBlockedAndDefaultActions)
{
    // What the launching thread blocks or ignores must not reach the new program.
    sigset_t blocked;
    sigemptyset(&blocked);
    // A blocked signal stays blocked across fork and exec, so the launch has to clear the mask for
    // the child.
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore{};
    // exec resets handlers to the default but leaves ignored signals ignored, so SIG_IGN is the
    // case that would reach the child.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe{};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    // A failed EXPECT does not end the test, so the mask of this thread and the process-wide
    // SIGPIPE action are put back either way.
    EXPECT_EQ(RunChild({L"signals"}), 0);

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
