#pragma once

// A shell command from the machine (socat, openssl...) run beside a peer test:
// started at construction in a process group of its own, its standard output kept
// in a pipe when asked for, killed with its whole group when the object goes
// before it has ended.
//
//   ChildProcess server("exec openssl s_server -accept 127.0.0.1:0 ...", ChildProcess::PipeOutput);
//   const std::string line = server.ReadLine();   // "ACCEPT 127.0.0.1:40123"
//   ...
//   EXPECT_EQ(server.Wait(), 0);

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <fcntl.h>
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
        PipeOutput,
    };

    // Runs command with /bin/bash -c.
    explicit ChildProcess(const std::string& command, Output output = InheritOutput)
    {
        int pipeEnds[2] = {-1, -1};
        if (output == PipeOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output == PipeOutput)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const char* argv[] = {"/bin/bash", "-c", command.c_str(), nullptr};
        const int failed =
            ::posix_spawn(&m_pid, "/bin/bash", &actions, &attributes, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (output == PipeOutput)
        {
            ::close(pipeEnds[1]);
            m_output = ::fdopen(pipeEnds[0], "r");
        }
        if (failed != 0)
            throw std::runtime_error("cannot start: " + command);
    }

    ~ChildProcess()
    {
        if (m_pid > 0)
        {
            ::kill(-m_pid, SIGKILL);
            Wait();
        }
        if (m_output)
            std::fclose(m_output);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of its standard output without the line end; empty at its end.
    std::string ReadLine()
    {
        std::string line;
        int c;
        while (m_output && (c = std::fgetc(m_output)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        return line;
    }

    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int Wait()
    {
        if (m_pid > 0)
        {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    FILE* m_output = nullptr;
};

} // namespace Testing
} // namespace Tavrin
