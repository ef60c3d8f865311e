#pragma once

// Helpers for tests that start programs of their own and watch them end.

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tavrin {
namespace Testing {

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

// Runs program with args to its end, its standard output and error going to
// outputFile, with the given "NAME=value" entries added to (or replacing entries of)
// our environment. Returns the wait status, or -1 when it could not be started.
inline int RunToEnd(const boost::filesystem::path& program, const std::vector<std::string>& args,
                    const std::string& outputFile, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);

    std::vector<std::string> entries(environment);
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string existing = *entry;
        bool replaced = false;
        for (const std::string& added : environment)
            replaced = replaced || existing.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
        if (!replaced)
            entries.push_back(existing);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(pid, &status, 0);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -1 : status;
}

} // namespace Testing
} // namespace Tavrin
