/*
 * Runs ApplicationRunner with a fake application and checks argument filtering, the order of calls
 * and the exit code. A test fills in a Script, the fake reads its results from there, and the fake
 * and the registered startup and shutdown actions write their calls back into it. The fixture
 * publishes the script through g_script for the length of one test.
 */
#include "Runner/ApplicationRunnerBase.h"

#include "Runner/ApplicationRunner.h"
#include "Utility/Application/StartupActionRegistry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

using Tavrin::Application::ApplicationRunner;
using Tavrin::Application::ApplicationRunnerBase;
using Tavrin::Application::IApplication;

namespace {

struct Script
{
    // Empty lets the run go on to RunApplication; a value ends it with that exit code.
    boost::optional<int> initializeResult;
    int runResult = 0;
    bool throwFromInitialize = false;
    std::vector<std::string> calls;
    std::vector<std::string> args;
};

// Global because the runner is given only the type FakeApplication, so a test has no instance to
// hand its script to. Null outside a fixture test.
Script* g_script = nullptr;

class FakeApplication : public IApplication
{
public:
    std::string GetName() override { return "Fake"; }

    boost::optional<int> Initialize(const std::vector<std::string>& args) override
    {
        // Recorded before the throw below, so a failing call is listed too.
        g_script->calls.push_back("Initialize");
        g_script->args = args;
        if (g_script->throwFromInitialize)
            throw std::runtime_error("initialisation failed");
        return g_script->initializeResult;
    }

    int RunApplication() override
    {
        g_script->calls.push_back("RunApplication");
        return g_script->runResult;
    }
};

// The registry only grows, so the recording actions are added once for the process.
void AddRecordingActions()
{
    // A static local is initialised once, so later calls add no second pair of actions, which
    // would double the entries in calls.
    static const bool added = [] {
        Tavrin::Utility::StartupActionRegistry& registry = *Tavrin::Utility::StartupActionRegistry::Instance();
        registry.AddStartupAction([](const std::string& name) {
            // The actions stay registered after a test, when there may be no script to write to.
            if (g_script != nullptr)
                g_script->calls.push_back("startup " + name);
        });
        registry.AddShutdownAction([](const std::string& name) {
            if (g_script != nullptr)
                g_script->calls.push_back("shutdown " + name);
        });
        return true;
    }();
    (void)added;
}

class ApplicationRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddRecordingActions();
        g_script = &m_script;
    }
    void TearDown() override { g_script = nullptr; }

    int Run(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        // argv needs writable characters, so it points into the by-value copies, which outlive the
        // runner.
        for (std::string& a : arguments)
            argv.push_back(&a[0]);
        // Ends the array as main's argv does; the count passed on leaves this null out.
        argv.push_back(nullptr);
        ApplicationRunner<FakeApplication> runner(static_cast<int>(arguments.size()), argv.data());
        return runner.Run();
    }

    Script m_script;
};

struct Filtered
{
    std::vector<std::string> args;
    bool showVersion;
};

// Only constructs the runner and never calls Run(), so it works without a script.
Filtered Filter(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ApplicationRunner<FakeApplication> runner(static_cast<int>(arguments.size()), argv.data());
    return Filtered{runner.GetArgs(), runner.ShowVersion()};
}

} // namespace

TEST(ApplicationRunnerBase, VersionSwitchIsOneDashOrSlashAndVersionInAnyCase)
{
    const std::vector<std::string> switches = {"-version", "-Version", "/VERSION", "/vErSiOn"};
    for (const std::string& s : switches)
        EXPECT_TRUE(ApplicationRunnerBase::IsVersionSwitch(s.c_str())) << s;
    // Near misses: two dashes, no prefix, one letter too many or too few, a bare prefix, nothing,
    // and a backslash.
    const std::vector<std::string> others = {"--version", "version", "-versions", "-versio", "-", "/", "", "\\version"};
    for (const std::string& s : others)
        EXPECT_FALSE(ApplicationRunnerBase::IsVersionSwitch(s.c_str())) << s;
}

TEST(ApplicationRunnerBase, KeepsEveryArgumentButTheVersionSwitch)
{
    const Filtered none = Filter({"prog"});
    EXPECT_TRUE(none.args.empty());
    EXPECT_FALSE(none.showVersion);

    // The program name and both switches go, whatever their position; x and y keep their order.
    const Filtered mixed = Filter({"prog", "x", "-VERSION", "y", "/version"});
    EXPECT_EQ(mixed.args, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(mixed.showVersion);

    const Filtered ordinary = Filter({"prog", "--version", "-", "/", "version"});
    EXPECT_EQ(ordinary.args, (std::vector<std::string>{"--version", "-", "/", "version"}));
    EXPECT_FALSE(ordinary.showVersion);
}

TEST_F(ApplicationRunnerTest, InitializeExitCodeSkipsRunApplication)
{
    m_script.initializeResult = 1;
    EXPECT_EQ(Run({"prog", "a", "b"}), 1);
    // The shutdown action runs even though RunApplication was skipped.
    EXPECT_EQ(m_script.calls, (std::vector<std::string>{"startup Fake", "Initialize", "shutdown Fake"}));
    EXPECT_EQ(m_script.args, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ApplicationRunnerTest, RunApplicationResultIsTheExitCode)
{
    // initializeResult stays empty, so the exit code 7 can only come from RunApplication.
    m_script.runResult = 7;
    EXPECT_EQ(Run({"prog"}), 7);
    EXPECT_EQ(m_script.calls,
              (std::vector<std::string>{"startup Fake", "Initialize", "RunApplication", "shutdown Fake"}));
    EXPECT_TRUE(m_script.args.empty());
}

// A death test forks, which wants a process without other threads: suites of death
// tests end in "DeathTest", and such tests run alone.
using ApplicationRunnerDeathTest = ApplicationRunnerTest;

TEST_F(ApplicationRunnerDeathTest, EscapedExceptionAbortsTheProcess)
{
    m_script.throwFromInitialize = true;
    // The run happens in a child process, so its calls never reach this script and only the signal
    // is checked. The empty pattern accepts whatever is on standard error.
    EXPECT_EXIT(Run({"prog"}), ::testing::KilledBySignal(SIGABRT), "");
}
