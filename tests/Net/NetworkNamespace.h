#pragma once

// A network namespace of the test's own, made with `ip netns add` under a name that
// holds the process id (parallel test runs never collide) and deleted when the object
// goes, also when the test fails. Inside() runs a function on a thread that has
// joined the namespace: sockets and interface tables made there belong to it. Needs
// root; Available() says whether the namespace could be made. Namespaces left behind
// by test processes that no longer run are deleted when the next one is made.

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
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
        if (::geteuid() != 0)
            return;
        m_ip = OutsideProgram("ip");
        RemoveLeftovers(m_ip);
        m_made = ChildProcess(m_ip + " netns add '" + m_name + "' 2>/dev/null").Wait() == 0;
    }

    ~NetworkNamespace()
    {
        if (m_made)
            ChildProcess(m_ip + " netns del '" + m_name + "' 2>/dev/null").Wait();
    }

    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Available() const { return m_made; }
    const std::string& Name() const { return m_name; }

    // `ip -n <name> <arguments>`; throws when it fails.
    std::string Ip(const std::string& arguments) const
    {
        return RunProgram(m_ip + " -n '" + m_name + "' " + arguments);
    }

    // A command line run inside the namespace; throws when it fails.
    std::string Exec(const std::string& commandLine) const
    {
        return RunProgram(m_ip + " netns exec '" + m_name + "' " + commandLine);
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

    // Drops every UDP packet that leaves or comes in on an interface other than
    // loopback (nftables, a table "noudp"), for a host that must do without UDP.
    void BlockUdp() const
    {
        const std::string nft = OutsideProgram("nft");
        Exec(nft + " 'add table inet noudp'");
        Exec(nft + " 'add chain inet noudp out { type filter hook output priority filter; policy accept; }'");
        Exec(nft + " 'add chain inet noudp in { type filter hook input priority filter; policy accept; }'");
        Exec(nft + " 'add rule inet noudp out oifname != \"lo\" meta l4proto udp drop'");
        Exec(nft + " 'add rule inet noudp in iifname != \"lo\" meta l4proto udp drop'");
    }

    // Turns IPv4 forwarding on in the namespace, for one that routes between others.
    // The net sysctls a process sees are those of the namespace of the thread that
    // opens them, so the file is written from inside; throws when it cannot be.
    void EnableIpv4Forwarding() const
    {
        Inside([] {
            std::ofstream file("/proc/sys/net/ipv4/ip_forward");
            file << "1\n";
            file.close();
            if (!file)
                throw std::runtime_error("cannot turn IPv4 forwarding on");
            return true;
        });
    }

private:
    // Namespaces of test processes that died before they could delete theirs.
    static void RemoveLeftovers(const std::string& ip)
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
            ChildProcess(ip + " netns del '" + name + "' 2>/dev/null").Wait();
    }

    static int NextNumber()
    {
        static std::atomic<int> number{0};
        return ++number;
    }

    std::string m_name;
    std::string m_ip;
    bool m_made = false;
};

} // namespace Testing
} // namespace Tavrin
