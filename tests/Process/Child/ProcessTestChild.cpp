// A program for the process launching tests to start and watch.
//
//   ProcessTestChild exit <status>          exits with status
//   ProcessTestChild wait                   waits until a signal ends it
//   ProcessTestChild session                exits 0 when it leads a session of its own, else 1
//   ProcessTestChild env <name> <value>     exits 0 when the variable holds value, else 1
//   ProcessTestChild args <file> <arg>...   writes each arg and "\n" to file, exits 0
//   ProcessTestChild signals                exits 0 when no signal is blocked and SIGPIPE has
//                                           its default action, else 1

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "wait")
    {
        for (;;)
            ::pause();
    }
    if (mode == "session")
        return ::getsid(0) == ::getpid() ? 0 : 1;
    if (mode == "env" && argc == 4)
    {
        const char* value = std::getenv(argv[2]);
        return value != nullptr && std::strcmp(value, argv[3]) == 0 ? 0 : 1;
    }
    if (mode == "args" && argc >= 3)
    {
        FILE* file = std::fopen(argv[2], "w");
        if (file == nullptr)
            return 101;
        for (int i = 3; i < argc; ++i)
            std::fprintf(file, "%s\n", argv[i]);
        return std::fclose(file) == 0 ? 0 : 102;
    }
    if (mode == "signals")
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
        struct sigaction pipeAction{};
        ::sigaction(SIGPIPE, nullptr, &pipeAction);
        for (int signal = 1; signal < NSIG; ++signal)
        {
            if (sigismember(&blocked, signal) == 1)
                return 1;
        }
        return pipeAction.sa_handler == SIG_DFL ? 0 : 1;
    }
    return 100;
}
