#pragma once

// What the black-box tests of the built corvath executable share: a sandbox below a
// temporary TAVRIN_ROOT with a copy of the executable, one run of it, its log, and a
// running endpoint connected to a local edge service of its own.

#include "Support/ChildProcess.h"
#include "Support/LocalEdgeService.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace Tavrin {
namespace Testing {
namespace CorvathSandbox {

// Blanks and punctuation, so that the logger's own masking of "password=..." would
// leave most of it standing: only the ini reader's "XXX" hides it whole.
const std::string Password = "open sesame #1!";

// Generous bounds against a hang; no test result depends on them.
const std::chrono::seconds HangGuard(60);
const std::chrono::milliseconds PollInterval(20);

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(path, ec), last; !ec && it != last; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

inline bool Exists(const std::string& path)
{
    return boost::filesystem::exists(path);
}

// Polls until the condition holds; false when the hang guard ran out first.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(PollInterval);
    }
    return true;
}

// A sandbox: a temporary TAVRIN_ROOT with a copy of the executable in it, so that the
// configuration file next to the executable lies below the root too.
class Sandbox
{
public:
    Sandbox()
    {
        boost::filesystem::create_directories(m_root.Path() / "bin");
        boost::filesystem::create_directories(m_root.Path() / "Library/Preferences");
        boost::filesystem::copy_file(CORVATH_EXECUTABLE, Executable());
    }

    std::string Root() const { return m_root.String(); }
    std::string Executable() const { return Root() + "/bin/corvath"; }

    void WriteIni(const std::string& text) const { WriteFile(Root() + "/Library/Preferences/TavrinD.ini", text); }
    void WriteConfiguration(const std::string& json) const
    {
        WriteFile(Root() + "/bin/Tavrin.Corvath.config", json);
    }

    // The Logs base of a process running as root, below the sandbox's root.
    std::string LogsBase() const { return Root() + "/Library/Logs/com.tavrin"; }

    // A configuration file that sends the log to LogsFolder() whoever runs the test,
    // with further members of "Tavrin.Application" (JSON text, may be empty).
    void WriteConfigurationWithLogsFolder(const std::string& applicationMembers) const
    {
        WriteConfiguration("{ \"Tavrin\": { \"Application\": { \"LogFileOutputDirectory\": \"" + LogsFolder() + "\"" +
                           (applicationMembers.empty() ? "" : ", " + applicationMembers) + " } } }\n");
    }
    std::string LogsFolder() const { return Root() + "/logs"; }

private:
    Tavrin::Testing::TemporaryDirectory m_root;
};

// One run of the executable with its standard output in a pipe.
class Child
{
public:
    // launcher: a program and its arguments that run the executable in their place
    // (ConsoleSeat), if any; environment: "NAME=value" entries added to the process's.
    Child(const Sandbox& sandbox, const std::vector<std::string>& args,
          const std::vector<std::string>& launcher = std::vector<std::string>(),
          const std::vector<std::string>& environment = std::vector<std::string>())
        : m_process(Arguments(sandbox, args, launcher), Environment(sandbox, environment),
                    Tavrin::Testing::ChildProcess::PipeOutput)
    {
    }

    pid_t Pid() const { return m_process.Pid(); }

    // Reads standard output to its end and waits for the exit; the exit code, or -1
    // with the failure noted when the process ended otherwise.
    int WaitForExit(std::string& output)
    {
        output += m_process.ReadAll();
        const int status = m_process.WaitStatus();
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the end of a process that is to die by a signal; the wait status.
    int WaitForSignal() { return m_process.WaitStatus(); }

    bool IsRunning() { return m_process.IsRunning(); }

    // Ends the process as an operator would; it must die by that signal.
    void Terminate(int signal = SIGTERM)
    {
        ASSERT_TRUE(m_process.Signal(signal));
        const int status = m_process.WaitStatus();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    }

    std::size_t ThreadCount() const { return ListDirectory("/proc/" + std::to_string(Pid()) + "/task").size(); }

    // Whether every thread of the process sleeps in the kernel ("S" in its stat
    // line): a thread that is about to end, or has work, never settles there.
    bool AllThreadsAsleep() const
    {
        const std::string tasks = "/proc/" + std::to_string(Pid()) + "/task/";
        const std::vector<std::string> ids = ListDirectory(tasks);
        if (ids.empty())
            return false;
        for (const std::string& id : ids)
        {
            const std::string stat = ReadFile(tasks + id + "/stat");
            const std::size_t end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S')
                return false;
        }
        return true;
    }

private:
    static std::vector<std::string> Environment(const Sandbox& sandbox, std::vector<std::string> environment)
    {
        environment.push_back("TAVRIN_ROOT=" + sandbox.Root());
        return environment;
    }

    static std::vector<std::string> Arguments(const Sandbox& sandbox, const std::vector<std::string>& args,
                                              const std::vector<std::string>& launcher)
    {
        std::vector<std::string> argv = launcher;
        argv.push_back(sandbox.Executable());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    Tavrin::Testing::ChildProcess m_process;
};

// The one log file of a folder, or empty while there is none.
inline std::string LogFileIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const std::string& name : ListDirectory(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
            files.push_back(name);
    EXPECT_LE(files.size(), 1u) << folder;
    return files.empty() ? std::string() : folder + "/" + files.front();
}

// Waits until the running endpoint has written its start line, and returns the log.
inline std::string WaitForStart(Child& child, const std::string& folder, std::string* fileName = nullptr)
{
    std::string path;
    std::string text;
    const bool started = WaitFor([&] {
        path = LogFileIn(folder);
        text = path.empty() ? std::string() : ReadFile(path);
        return text.find("Started Corvath using ") != std::string::npos || !child.IsRunning();
    });
    EXPECT_TRUE(started) << "no start line in " << folder;
    EXPECT_TRUE(child.IsRunning()) << text;
    if (fileName != nullptr)
        *fileName = path.substr(path.rfind('/') + 1);
    return text;
}

// Asserts that the texts occur in the log in this order.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const std::string& text : texts)
    {
        const std::size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text << "\n--- log:\n" << log;
        at = found + text.size();
    }
}

const std::string AgentGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The edge address (and peer id) of the agent of that GUID.
inline std::string AgentAddressOf(const std::string& guid)
{
    return "agent-" + guid;
}
const std::string AgentAddress = AgentAddressOf(AgentGuid);

// Points the sandbox at a local edge service: the ini names the edge as the only
// server, the configuration trusts the edge's test CA. netMembers: the members of
// "Tavrin.Net", if any; moreMembers: further members of "Tavrin", if any; guid: the
// agent's, where several agents share one edge; serverName: the edge's address.
inline void UseEdge(const Sandbox& sandbox, const Tavrin::Testing::LocalEdgeService& edge,
                    const std::string& netMembers, const std::string& moreMembers = std::string(),
                    const std::string& guid = AgentGuid, const std::string& serverName = "127.0.0.1")
{
    sandbox.WriteIni("[SERVER COMMUNICATIONS]\n"
                     "Server_Name " + serverName + "\n"
                     "Server_Port " + std::to_string(edge.Port()) + "\n"
                     "Agent_Guid " + guid + "\n"
                     "Password " + Password + "\n");
    sandbox.WriteConfiguration("{ \"Tavrin\": {\n"
                               "  \"Application\": { \"LogFileOutputDirectory\": \"" + sandbox.LogsFolder() + "\" },\n"
                               + (netMembers.empty() ? std::string() : "  \"Net\": { " + netMembers + " },\n") +
                               (moreMembers.empty() ? std::string() : "  " + moreMembers + ",\n") +
                               "  \"Library\": { \"Net\": { \"Tls\": { \"ExtraCaFile\": \"" + edge.CaFile() + "\" } } } } }\n");
}

// How a ConnectedEndpoint runs.
struct EndpointOptions
{
    std::string netMembers;            // members of "Tavrin.Net" (JSON text)
    std::string moreMembers;           // further members of "Tavrin" (JSON text)
    std::vector<std::string> launcher; // runs the executable (Child)
    std::string host;                  // copied beside the executable as its remote-control host
    std::vector<std::string> environment; // added to the executable's (Child)
    // The edge service runs in that network namespace of the test's, at edgeAddress
    // there (the launcher then runs the executable where it reaches that address).
    std::string edgeNamespace;
    std::string edgeAddress = "127.0.0.1";
};

// A running endpoint of agent instance 7 connected to a local edge service of its
// own (UseEdge).
class ConnectedEndpoint
{
public:
    explicit ConnectedEndpoint(const std::string& netMembers = std::string())
        : ConnectedEndpoint(WithNetMembers(netMembers))
    {
    }

    explicit ConnectedEndpoint(const EndpointOptions& options)
        : m_edge(m_edgeFolder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO, options.edgeNamespace,
                 options.edgeAddress)
    {
        UseEdge(m_sandbox, m_edge, options.netMembers, options.moreMembers, AgentGuid, options.edgeAddress);
        if (!options.host.empty())
            boost::filesystem::copy_file(options.host, m_sandbox.Root() + "/bin/TavrinRemoteControlHost");
        m_child.reset(new Child(m_sandbox, {"7"}, options.launcher, options.environment));
        WaitForStart(*m_child, m_sandbox.LogsFolder());
    }

    ~ConnectedEndpoint()
    {
        m_child.reset();
        EXPECT_EQ(m_edge.Quit(), 0);
        EXPECT_FALSE(Exists(m_edge.ControlPath())) << "the edge left its control socket behind";
    }

    Tavrin::Testing::LocalEdgeService& Edge() { return m_edge; }
    Child& Process() { return *m_child; }
    std::string Log() const { return ReadFile(LogFileIn(m_sandbox.LogsFolder())); }

private:
    static EndpointOptions WithNetMembers(const std::string& netMembers)
    {
        EndpointOptions options;
        options.netMembers = netMembers;
        return options;
    }

    Sandbox m_sandbox;
    Tavrin::Testing::TemporaryDirectory m_edgeFolder;
    Tavrin::Testing::LocalEdgeService m_edge;
    std::unique_ptr<Child> m_child;
};

} // namespace CorvathSandbox
} // namespace Testing
} // namespace Tavrin
