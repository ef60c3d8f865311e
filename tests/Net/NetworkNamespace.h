#pragma once

// A network namespace of the test's own, made with `ip netns add` under a name that
// holds the process id (parallel test runs never collide) and deleted when the object
// goes, also when the test fails. Inside() runs a function on a thread that has
// joined the namespace: sockets and interface tables made there belong to it. Needs
// root; Available() says whether the namespace could be made. Namespaces left behind
// by test processes that no longer run are deleted when the next one is made.

#include "Support/RunProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Testing {

class NetworkNamespace
{
public:
    explicit NetworkNamespace(const std::string& purpose)
        : m_name("tavrin-" + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(NextNumber()))
    {
        RemoveLeftovers();
        m_made = ::geteuid() == 0 && std::system(("ip netns add '" + m_name + "' 2>/dev/null").c_str()) == 0;
    }

    ~NetworkNamespace()
    {
        if (m_made)
            static_cast<void>(std::system(("ip netns del '" + m_name + "' 2>/dev/null").c_str()));
    }

    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Available() const { return m_made; }
    const std::string& Name() const { return m_name; }

    // `ip -n <name> <arguments>`; throws when it fails.
    std::string Ip(const std::string& arguments) const { return RunProgram("ip -n '" + m_name + "' " + arguments); }

    // A command line run inside the namespace; throws when it fails.
    std::string Exec(const std::string& commandLine) const
    {
        return RunProgram("ip netns exec '" + m_name + "' " + commandLine);
    }

    // Runs function on a thread of the namespace and returns its result; an exception
    // it throws is thrown here.
    template <typename Function>
    auto Inside(Function function) const -> decltype(function())
    {
        typedef decltype(function()) Result;
        Result result{};
        std::exception_ptr failure;
        std::thread thread([&] {
            try
            {
                const int descriptor = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
                if (descriptor < 0)
                    throw std::runtime_error("cannot open the namespace " + m_name);
                const int joined = ::setns(descriptor, CLONE_NEWNET);
                ::close(descriptor);
                if (joined != 0)
                    throw std::runtime_error("cannot join the namespace " + m_name);
                result = function();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        });
        thread.join();
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }

private:
    // Namespaces of test processes that died before they could delete theirs.
    static void RemoveLeftovers()
    {
        DIR* folder = ::opendir("/run/netns");
        if (folder == nullptr)
            return;
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name.compare(0, 7, "tavrin-") != 0)
                continue;
            const std::size_t last = name.rfind('-');
            const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
            if (before == std::string::npos)
                continue;
            const long pid = std::strtol(name.c_str() + before + 1, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(name);
        }
        ::closedir(folder);
        for (const std::string& name : stale)
            static_cast<void>(std::system(("ip netns del '" + name + "' 2>/dev/null").c_str()));
    }

    static int NextNumber()
    {
        static std::atomic<int> number{0};
        return ++number;
    }

    std::string m_name;
    bool m_made = false;
};

} // namespace Testing
} // namespace Tavrin
