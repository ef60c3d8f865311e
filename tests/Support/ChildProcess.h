#pragma once

// Programs that tests start and watch: the one way a test launches a program.
//
// A ChildProcess is started at construction in a process group of its own, with
// descriptors 0 to 2 alone, its standard output kept in a pipe or written to a
// file when asked for, and killed with its whole group when the object goes
// before it has ended. It runs either a shell command line (/bin/bash -c) or a
// program with its arguments and additions to our environment.
//
//   ChildProcess server("exec " + OutsideProgram("openssl") + " s_server -accept 127.0.0.1:0 ...",
//                       ChildProcess::PipeOutput);
//   const std::string line = server.ReadLine();   // "ACCEPT 127.0.0.1:40123"
//   ...
//   EXPECT_EQ(server.Wait(), 0);
//
// A program from the machine is named through OutsideProgram() or
// PythonWithModules() (Support/OutsidePrograms.h), which fail the test with the
// Debian package to install when it is missing. No gtest here: the benchmarks
// start the local edge service through this header too.

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tavrin {
namespace Testing {

class ChildProcess
{
public:
    enum Output
    {
        InheritOutput,
        // Standard output in a pipe, read with ReadLine() and ReadAll().
        PipeOutput,
        // Standard output and error into the file given as outputFile.
        FileOutput,
        // Standard output in a pipe as with PipeOutput, and standard input in another,
        // written with WriteLine() and ended with CloseInput().
        PipeInputAndOutput,
    };

    // Runs command with /bin/bash -c.
    explicit ChildProcess(const std::string& command, Output output = InheritOutput)
        : ChildProcess(std::vector<std::string>{"/bin/bash", "-c", command}, {}, output)
    {
    }

    // Runs argv[0] with argv, our environment with the "NAME=value" entries of
    // environment added to it (replacing ours of the same names).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment, Output output,
                 const std::string& outputFile = std::string())
    {
        if (argv.empty())
            throw std::invalid_argument("a child process needs a program");
        std::vector<std::string> arguments(argv);
        std::vector<std::string> entries = Environment(environment);
        const bool pipedOutput = output == PipeOutput || output == PipeInputAndOutput;
        int pipeEnds[2] = {-1, -1};
        int inputEnds[2] = {-1, -1};
        if (pipedOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (output == PipeInputAndOutput && ::pipe2(inputEnds, O_CLOEXEC) != 0)
        {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipedOutput)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        if (output == PipeInputAndOutput)
            posix_spawn_file_actions_adddup2(&actions, inputEnds[0], STDIN_FILENO);
        if (output == FileOutput)
        {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        // The child gets standard input, output and error alone: a descriptor of the
        // test left open in it (a socket, a pipe's write end) would outlive the test's
        // own close and keep a port bound or an end of stream from coming.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = ::posix_spawn(&m_pid, arguments[0].c_str(), &actions, &attributes,
                                         Pointers(arguments).data(), Pointers(entries).data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (pipedOutput)
        {
            ::close(pipeEnds[1]);
            m_output = ::fdopen(pipeEnds[0], "r");
        }
        if (output == PipeInputAndOutput)
        {
            ::close(inputEnds[0]);
            m_input = inputEnds[1];
        }
        if (failed != 0)
        {
            m_pid = -1;
            CloseInput();
            if (m_output)
                std::fclose(m_output);
            throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
        }
    }

    ~ChildProcess()
    {
        CloseInput();
        if (m_pid > 0)
        {
            ::kill(-m_pid, SIGKILL);
            WaitStatus();
        }
        if (m_output)
            std::fclose(m_output);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid > 0 ? m_pid : m_endedPid; }

    // One line of its standard output without the line end; empty at its end.
    std::string ReadLine()
    {
        std::string line;
        int c;
        while (m_output && (c = std::fgetc(m_output)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        return line;
    }

    // Writes text and a line end to its standard input; false when it no longer reads.
    bool WriteLine(const std::string& text)
    {
        const std::string line = text + "\n";
        // A child that has gone would end the test with SIGPIPE: held back on this
        // thread while writing, and taken if it came.
        sigset_t brokenPipe, before;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
        std::size_t written = 0;
        bool sent = m_input >= 0;
        while (sent && written < line.size())
        {
            const ssize_t n = ::write(m_input, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (errno == EPIPE)
                {
                    const timespec now{};
                    sigtimedwait(&brokenPipe, nullptr, &now);
                }
                sent = false;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return sent;
    }

    // Ends its standard input.
    void CloseInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    // The rest of its standard output, up to its end.
    std::string ReadAll()
    {
        std::string text;
        char chunk[65536];
        std::size_t n;
        while (m_output && (n = std::fread(chunk, 1, sizeof chunk, m_output)) > 0)
            text.append(chunk, n);
        return text;
    }

    // Sends signal to the process (not its group).
    bool Signal(int signal) const { return m_pid > 0 && ::kill(m_pid, signal) == 0; }

    // Whether it still runs; reaps it when it has ended.
    bool IsRunning()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0)
            return true;
        Reaped(status);
        return false;
    }

    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int Wait()
    {
        const int status = WaitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for the end; the wait status as waitpid gives it.
    int WaitStatus()
    {
        if (m_pid > 0)
        {
            int status = 0;
            pid_t result;
            while ((result = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR)
            {
            }
            Reaped(result == m_pid ? status : -1);
        }
        return m_status;
    }

private:
    void Reaped(int status)
    {
        m_status = status;
        m_endedPid = m_pid;
        m_pid = -1;
    }

    static std::vector<std::string> Environment(const std::vector<std::string>& added)
    {
        std::vector<std::string> entries(added);
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string existing = *entry;
            bool replaced = false;
            for (const std::string& entryAdded : added)
            {
                const std::size_t name = entryAdded.find('=') + 1;
                replaced = replaced || existing.compare(0, name, entryAdded, 0, name) == 0;
            }
            if (!replaced)
                entries.push_back(existing);
        }
        return entries;
    }

    static std::vector<char*> Pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for (std::string& text : texts)
            pointers.push_back(&text[0]);
        pointers.push_back(nullptr);
        return pointers;
    }

    pid_t m_pid = -1;
    pid_t m_endedPid = -1;
    int m_status = -1;
    FILE* m_output = nullptr;
    int m_input = -1;
};

// Runs program with args to its end, its standard output and error going to
// outputFile, with the given "NAME=value" entries added to (or replacing entries of)
// our environment. Returns the wait status, or -1 when it could not be started.
inline int RunToEnd(const boost::filesystem::path& program, const std::vector<std::string>& args,
                    const std::string& outputFile, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    try
    {
        ChildProcess child(argv, environment, ChildProcess::FileOutput, outputFile);
        return child.WaitStatus();
    }
    catch (const std::runtime_error&)
    {
        return -1;
    }
}

// The standard output of the shell command line `command < input`. A program that
// cannot be started or ends with a status other than 0 throws std::runtime_error,
// which fails the calling test. Callers quote their arguments.
inline std::string RunProgram(const std::string& command, const std::string& input = std::string())
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tavrin-input-XXXXXX";
    const int descriptor = ::mkstemp(&path[0]);
    if (descriptor < 0)
        throw std::runtime_error("mkstemp failed");
    ::close(descriptor);
    std::ofstream(path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    std::string output;
    int status = -1;
    try
    {
        ChildProcess child(command + " < '" + path + "'", ChildProcess::PipeOutput);
        output = child.ReadAll();
        status = child.Wait();
    }
    catch (...)
    {
        ::unlink(path.c_str());
        throw;
    }
    ::unlink(path.c_str());
    if (status != 0)
        throw std::runtime_error("failed (status " + std::to_string(status) + "): " + command);
    return output;
}

// An executable built into the same folder as the running test executable.
inline boost::filesystem::path SiblingExecutable(const std::string& name)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return boost::filesystem::path(name);
    buffer[length] = '\0';
    return boost::filesystem::path(buffer).parent_path() / name;
}

// The state letter of a process from /proc/<pid>/stat ('R', 'S', 'Z', ...) and its
// parent; false when there is no such process.
inline bool ReadProcessState(pid_t pid, char& state, pid_t& parent)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The command name in parentheses may hold blanks: the fields follow the last ')'.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    int parentValue = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &parentValue) != 2)
        return false;
    parent = parentValue;
    return true;
}

// Whether pid is a process (a zombie included).
inline bool ProcessExists(pid_t pid)
{
    char state;
    pid_t parent;
    return ReadProcessState(pid, state, parent);
}

// How many children of this process have ended without being reaped.
inline int CountZombieChildren()
{
    int zombies = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        char state;
        pid_t parent;
        if (end != entry->d_name && *end == '\0' && ReadProcessState(static_cast<pid_t>(pid), state, parent) &&
            parent == ::getpid() && state == 'Z')
            ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

// Polls condition until it holds or a deadline far beyond any expected delay has
// passed; returns its last value. For waiting on other processes, never for timing.
inline bool EventuallyTrue(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace Testing
} // namespace Tavrin
