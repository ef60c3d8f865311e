#pragma once

// The sockets this process has open, counted by kind: what a benchmark or test prints
// to show where a component's sockets come from. Each descriptor of /proc/self/fd
// that is a socket is asked itself (family, type, listening, bound and peer address,
// TCP state), so that also a TCP socket that is bound but neither listening nor
// connecting, which no table of /proc/net lists, has its kind.

#include "Support/OpenSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace Tavrin {
namespace Testing {

// Kind names: "udp4", "udp6", "udp6-link" (an IPv6 link-local address); "tcp4-...",
// "tcp6-...", "tcp6-link-..." with "listen", "bound" (neither listening nor
// connected), "connecting" (SYN sent), "connected" (established) or "closing" (any
// later state); "tcp-edge" for a TCP socket to or from the excluded port; "other"
// for sockets of other families (unix, netlink).
struct SocketKinds
{
    std::map<std::string, int> counts;

    int Total() const
    {
        int total = 0;
        for (const auto& kind : counts)
            total += kind.second;
        return total;
    }

    // The sockets of ICE: UDP, and TCP but to or from the excluded port.
    int Ice() const
    {
        int ice = 0;
        for (const auto& kind : counts)
            if (kind.first.compare(0, 3, "udp") == 0 || (kind.first.compare(0, 3, "tcp") == 0 && kind.first != "tcp-edge"))
                ice += kind.second;
        return ice;
    }

    // "udp4 20, tcp4-listen 40, ..." in name order.
    std::string Text(double per = 1) const
    {
        std::string text;
        for (const auto& kind : counts)
        {
            char figure[32];
            std::snprintf(figure, sizeof figure, per == 1 ? "%.0f" : "%.2f", kind.second / per);
            text += (text.empty() ? "" : ", ") + kind.first + " " + figure;
        }
        return text.empty() ? "none" : text;
    }
};

namespace SocketKindsDetail {

inline int Port(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// "4", "6" or "6-link" by the bound address (an IPv4-mapped one counts as 4).
inline std::string Family(const sockaddr_storage& address)
{
    if (address.ss_family != AF_INET6)
        return "4";
    const in6_addr& bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&bytes))
        return "4";
    return IN6_IS_ADDR_LINKLOCAL(&bytes) ? "6-link" : "6";
}

inline std::string Kind(int fd, int excludedPort)
{
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0)
        return std::string();
    size = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
    if (domain != AF_INET && domain != AF_INET6)
        return "other";
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    sockaddr_storage peer{};
    length = sizeof peer;
    const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    if (type == SOCK_DGRAM)
        return "udp" + Family(local);
    if (excludedPort > 0 && (Port(local) == excludedPort || (connected && Port(peer) == excludedPort)))
        return "tcp-edge";
    int listening = 0;
    size = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    tcp_info info{};
    size = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size);
    std::string state;
    if (listening)
        state = "listen";
    else if (info.tcpi_state == TCP_SYN_SENT)
        state = "connecting";
    else if (info.tcpi_state == TCP_ESTABLISHED)
        state = "connected";
    else if (info.tcpi_state == TCP_CLOSE)
        state = "bound";
    else
        state = "closing";
    return "tcp" + Family(local) + "-" + state;
}

} // namespace SocketKindsDetail

// The sockets open now whose /proc/self/fd name ("socket:[INODE]") is not in before
// (from OpenSockets()), by kind; excludedPort names the TCP port of "tcp-edge" (0:
// none).
inline SocketKinds CountSocketKinds(const std::set<std::string>& before, int excludedPort)
{
    SocketKinds kinds;
    for (const auto& socket : OpenSocketDescriptors())
    {
        if (before.count(socket.second) != 0)
            continue;
        const std::string kind = SocketKindsDetail::Kind(socket.first, excludedPort);
        if (!kind.empty())
            ++kinds.counts[kind];
    }
    return kinds;
}

} // namespace Testing
} // namespace Tavrin
