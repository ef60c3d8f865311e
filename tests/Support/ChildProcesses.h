#pragma once

// Helpers for tests that start programs of their own and watch them end.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

namespace Tavrin {
namespace Test {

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

} // namespace Test
} // namespace Tavrin
