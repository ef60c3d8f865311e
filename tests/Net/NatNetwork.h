#pragma once

// Hosts behind NAT routers, each in network namespaces of the test's own: a "public"
// namespace, the stand-in for the Internet, holds ServerAddress() on its loopback (for
// coturn or another server) and routes between the routers; per host a router
// namespace, joined to the public one by a veth of its own (PublicLink(i) on the
// public side) and masquerading with nftables what leaves towards it, and the host
// namespace behind it, whose default route is that router. There is no route between
// the private networks: a host reaches another only through the other's router's
// public address.
//
//   host i   10.80.i.2 (10.80.i.3, ... with more addresses)  --  router i 10.80.i.1
//   router i 198.18.i.2  --  public 198.18.i.1 on PublicLink(i), ServerAddress() and
//                            SecondServerAddress() on lo
//
// Mapping kinds:
// - PortPreserving: plain masquerade. The router keeps a host's source port when it is
//   free and reuses the mapping for every destination (endpoint-independent mapping).
// - Symmetric: masquerade random, a fresh random port for every new destination
//   (address-and-port-dependent mapping).
// Both filter what comes in by the connections the host opened, dropping the rest
// without an answer. ProbeMapping shows
// which kind a router makes. Needs root, as NetworkNamespace does.

#include "Net/NetworkNamespace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

enum class NatMapping
{
    PortPreserving,
    Symmetric,
};

// An endpoint as text and port, as a peer in the public namespace sees it.
struct SeenEndPoint
{
    std::string address;
    std::uint16_t port = 0;
};

// One socket of a host sending to two ports of the public namespace: what each of the
// two receivers saw as its source.
struct ProbedMapping
{
    std::uint16_t localPort = 0;
    SeenEndPoint first;
    SeenEndPoint second;

    bool PortPreserved() const { return first.port == localPort && second.port == localPort; }
    bool EndpointIndependent() const { return first.address == second.address && first.port == second.port; }
};

class NatNetwork
{
public:
    NatNetwork(const std::string& purpose, NatMapping mapping, std::size_t hostCount = 2,
               std::size_t addressesPerHost = 1)
        : m_public(purpose + "-pub"), m_mapping(mapping)
    {
        for (std::size_t i = 0; i < hostCount; ++i)
        {
            m_routers.push_back(std::make_unique<NetworkNamespace>(purpose + "-r" + std::to_string(i)));
            m_hosts.push_back(std::make_unique<NetworkNamespace>(purpose + "-h" + std::to_string(i)));
        }
        if (!Available())
            return;
        m_public.Ip("link set lo up");
        m_public.Ip(std::string("addr add ") + ServerAddress() + "/32 dev lo");
        m_public.Ip(std::string("addr add ") + SecondServerAddress() + "/32 dev lo");
        m_public.EnableIpv4Forwarding();
        for (std::size_t i = 0; i < hostCount; ++i)
        {
            const NetworkNamespace& router = *m_routers[i];
            const NetworkNamespace& host = *m_hosts[i];
            const std::string net = "10.80." + std::to_string(i);
            const std::string wan = "198.18." + std::to_string(i);
            m_public.Ip("link add " + PublicLink(i) + " type veth peer name wan netns '" + router.Name() + "'");
            m_public.Ip("addr add " + wan + ".1/24 dev " + PublicLink(i));
            m_public.Ip("link set " + PublicLink(i) + " up");
            router.Ip("link set lo up");
            router.Ip("addr add " + wan + ".2/24 dev wan");
            router.Ip("link set wan up");
            router.Ip("route add default via " + wan + ".1");
            router.Ip("link add lan type veth peer name eth0 netns '" + host.Name() + "'");
            router.Ip("addr add " + net + ".1/24 dev lan");
            router.Ip("link set lan up");
            router.EnableIpv4Forwarding();
            router.Exec(OutsideProgram("nft") + " 'add table ip nat'");
            router.Exec(OutsideProgram("nft") +
                        " 'add chain ip nat out { type nat hook postrouting priority srcnat; policy accept; }'");
            router.Exec(OutsideProgram("nft") + " 'add rule ip nat out oifname \"wan\" masquerade" +
                        (mapping == NatMapping::Symmetric ? " random" : "") + "'");
            // What comes unasked for is dropped before conntrack keeps it: a kept entry for
            // a peer's early datagram would take the port the host's own mapping wants,
            // and the router would answer it with an ICMP error.
            router.Exec(OutsideProgram("nft") + " 'add table ip guard'");
            router.Exec(OutsideProgram("nft") +
                        " 'add chain ip guard in { type filter hook input priority filter; policy accept; }'");
            router.Exec(OutsideProgram("nft") + " 'add rule ip guard in iifname \"wan\" ct state new drop'");
            host.Ip("link set lo up");
            for (std::size_t a = 0; a < addressesPerHost; ++a)
                host.Ip("addr add " + HostAddress(i, a) + "/24 dev eth0");
            host.Ip("link set eth0 up");
            host.Ip("route add default via " + net + ".1");
        }
    }

    NatNetwork(const NatNetwork&) = delete;
    NatNetwork& operator=(const NatNetwork&) = delete;

    bool Available() const
    {
        if (!m_public.Available())
            return false;
        for (std::size_t i = 0; i < m_hosts.size(); ++i)
            if (!m_routers[i]->Available() || !m_hosts[i]->Available())
                return false;
        return true;
    }

    static const char* ServerAddress() { return "192.0.2.1"; }
    // Another address of the public namespace's loopback, for a second server.
    static const char* SecondServerAddress() { return "192.0.2.2"; }

    const NetworkNamespace& Public() const { return m_public; }
    const NetworkNamespace& Router(std::size_t i) const { return *m_routers.at(i); }
    const NetworkNamespace& Host(std::size_t i) const { return *m_hosts.at(i); }

    // The link in the public namespace that carries everything of host i's that leaves
    // its router.
    static std::string PublicLink(std::size_t i) { return "r" + std::to_string(i); }
    static std::string RouterPublicAddress(std::size_t i) { return "198.18." + std::to_string(i) + ".2"; }
    static std::string HostAddress(std::size_t i, std::size_t address = 0)
    {
        return "10.80." + std::to_string(i) + "." + std::to_string(2 + address);
    }

    // Drops every UDP datagram that would leave or reach host i other than over its
    // loopback, for tests of TCP alone.
    void BlockUdp(std::size_t i) const { Host(i).BlockUdp(); }

    // Lets host i reach nothing beyond its router but that port of the server's address
    // (ServerAddress() or SecondServerAddress()): a relay there is its one way to the
    // other hosts.
    void AllowOnlyServer(std::size_t i, const std::string& address, std::uint16_t port) const
    {
        const NetworkNamespace& router = Router(i);
        router.Exec(OutsideProgram("nft") +
                    " 'add chain ip guard out { type filter hook forward priority filter; policy accept; }'");
        router.Exec(OutsideProgram("nft") + " 'add rule ip guard out iifname \"lan\" ip daddr != " + address +
                    " drop'");
        router.Exec(OutsideProgram("nft") + " 'add rule ip guard out iifname \"lan\" th dport != " +
                    std::to_string(port) + " drop'");
    }

    // One UDP socket of host i's, on its first address, sends a datagram to each of two
    // sockets on ServerAddress(); what they saw says how the router maps.
    ProbedMapping ProbeMapping(std::size_t i) const
    {
        Socket first = m_public.Inside([] { return Socket::Bound(ServerAddress()); });
        Socket second = m_public.Inside([] { return Socket::Bound(ServerAddress()); });
        ProbedMapping probed;
        const std::string from = HostAddress(i);
        Host(i).Inside([&] {
            Socket sender = Socket::Bound(from);
            probed.localPort = sender.Port();
            sender.SendTo(ServerAddress(), first.Port());
            sender.SendTo(ServerAddress(), second.Port());
            return true;
        });
        probed.first = first.ReceiveFrom();
        probed.second = second.ReceiveFrom();
        return probed;
    }

    // What a probe of each host (ProbeMapping) shows against the kind of mapping the
    // routers were made with: empty when each router maps as that kind, from its
    // public address; else a line for each host that does not.
    std::string MappingMismatches() const
    {
        std::string mismatches;
        for (std::size_t i = 0; i < m_hosts.size(); ++i)
        {
            const ProbedMapping probed = ProbeMapping(i);
            const bool kind = m_mapping == NatMapping::PortPreserving
                                  ? probed.PortPreserved() && probed.EndpointIndependent()
                                  : !probed.EndpointIndependent();
            if (!kind || probed.first.address != RouterPublicAddress(i))
                mismatches += "host " + std::to_string(i) + ": port " + std::to_string(probed.localPort) +
                              " seen as " + probed.first.address + ":" + std::to_string(probed.first.port) +
                              " and " + probed.second.address + ":" + std::to_string(probed.second.port) + "\n";
        }
        return mismatches;
    }

private:
    // A UDP socket of the namespace it was made in, whichever thread uses it after.
    class Socket
    {
    public:
        Socket() = default;
        Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
        Socket& operator=(Socket&& other) noexcept
        {
            std::swap(m_fd, other.m_fd);
            return *this;
        }
        ~Socket()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }

        static Socket Bound(const std::string& address)
        {
            Socket socket;
            socket.m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in local = Address(address, 0);
            if (socket.m_fd < 0 || ::bind(socket.m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
                throw std::runtime_error("cannot bind a probe socket to " + address);
            return socket;
        }

        std::uint16_t Port() const
        {
            sockaddr_in local{};
            socklen_t length = sizeof(local);
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
            return ntohs(local.sin_port);
        }

        void SendTo(const std::string& address, std::uint16_t port) const
        {
            const sockaddr_in to = Address(address, port);
            if (::sendto(m_fd, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 5)
                throw std::runtime_error("probe not sent");
        }

        // The source of the first datagram within 5 s.
        SeenEndPoint ReceiveFrom() const
        {
            pollfd descriptor{m_fd, POLLIN, 0};
            if (::poll(&descriptor, 1, 5000) != 1)
                throw std::runtime_error("no probe came through the router");
            char buffer[16];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
            return SeenEndPoint{text, ntohs(from.sin_port)};
        }

    private:
        static sockaddr_in Address(const std::string& address, std::uint16_t port)
        {
            sockaddr_in result{};
            result.sin_family = AF_INET;
            result.sin_port = htons(port);
            if (::inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1)
                throw std::runtime_error("not an IPv4 address: " + address);
            return result;
        }

        int m_fd = -1;
    };

    NetworkNamespace m_public;
    NatMapping m_mapping;
    std::vector<std::unique_ptr<NetworkNamespace>> m_routers;
    std::vector<std::unique_ptr<NetworkNamespace>> m_hosts;
};

} // namespace Testing
} // namespace Tavrin
