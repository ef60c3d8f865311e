#pragma once

// A network namespace of the test's own with one veth pair, va and vb, both up, and
// the given addresses on va ("10.79.0.1/24"; an IPv6 one is added without duplicate
// address detection, so it is usable at once), and its loopback up. Traffic between
// va's own addresses goes over the namespace's loopback. Needs root, as
// NetworkNamespace does.

#include "Net/NetworkNamespace.h"

#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class VethNamespace
{
public:
    VethNamespace(const std::string& purpose, const std::vector<std::string>& addresses) : m_space(purpose)
    {
        if (!m_space.Available())
            return;
        m_space.Ip("link add va type veth peer name vb");
        for (const std::string& address : addresses)
        {
            const bool ipv6 = address.find(':') != std::string::npos;
            m_space.Ip("addr add " + address + " dev va" + (ipv6 ? " nodad" : ""));
        }
        m_space.Ip("link set lo up");
        m_space.Ip("link set va up");
        m_space.Ip("link set vb up");
    }

    bool Available() const { return m_space.Available(); }

    // Runs body on a thread of the namespace; the threads it starts belong to it too.
    void Run(const std::function<void()>& body) const
    {
        m_space.Inside([&] {
            body();
            return true;
        });
    }

private:
    NetworkNamespace m_space;
};

} // namespace Testing
} // namespace Tavrin
