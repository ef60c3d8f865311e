// Runs a program with a console of the caller's making: a logind state written in a
// mount namespace of its own (ConsoleSeatNamespace.h), then the program in its place,
// so that the program's pid, signals and exit are the caller's to see.
//
//   ConsoleSeat <seat0 file or "-"> <session id or "-"> <session file> <program> [args...]
//
// Ends with status 2 and a line on standard error when the namespace or the exec
// fails. Needs CAP_SYS_ADMIN (the tests run as root).

#include "Support/ConsoleSeatNamespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s <seat0 file|-> <session id|-> <session file> <program> [args...]\n", argv[0]);
        return 2;
    }
    const std::string sessionId = std::string(argv[2]) == "-" ? std::string() : argv[2];
    std::string failure;
    if (!Tavrin::Testing::MakeConsoleSeat(argv[1], sessionId, argv[3], failure))
    {
        std::fprintf(stderr, "ConsoleSeat: %s: %s\n", failure.c_str(), std::strerror(errno));
        return 2;
    }
    ::execv(argv[4], argv + 4);
    std::fprintf(stderr, "ConsoleSeat: cannot run %s: %s\n", argv[4], std::strerror(errno));
    return 2;
}
