#pragma once

// Every UDP datagram a process sends over the loopback interface of the network
// namespace it runs in, each seen once as it leaves (a packet socket on lo), for
// tests of what goes on the wire between addresses of that namespace; or, given
// another interface of that namespace (a veth), every UDP datagram that crosses it,
// either way, once. Needs root.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// A UDP datagram seen on the loopback as it left.
struct Datagram
{
    std::uint16_t sourcePort;
    std::uint16_t destinationPort;
    std::vector<std::uint8_t> payload;
    std::string sourceAddress;
    std::string destinationAddress;
    // When Take found it.
    std::chrono::steady_clock::time_point seenAt;

    bool IsBindingRequest() const { return payload.size() >= 20 && payload[0] == 0x00 && payload[1] == 0x01; }
    std::string TransactionId() const { return std::string(payload.begin() + 8, payload.begin() + 20); }
};

// Every UDP datagram sent between the namespace's own addresses, once each: they all go
// over its loopback, where a packet socket sees each twice, leaving and arriving. On
// another interface each is seen once.
class LoopbackTap
{
public:
    explicit LoopbackTap(const std::string& interfaceName = "lo")
        : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL))),
          m_outgoingOnly(interfaceName == "lo")
    {
        if (m_fd < 0)
            throw std::runtime_error("no packet socket");
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
        if (address.sll_ifindex == 0 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("packet socket not bound to " + interfaceName);
    }
    ~LoopbackTap() { ::close(m_fd); }
    LoopbackTap(const LoopbackTap&) = delete;
    LoopbackTap& operator=(const LoopbackTap&) = delete;

    // What has come since the last call.
    std::vector<Datagram> Take()
    {
        std::vector<Datagram> taken;
        std::uint8_t packet[65536];
        for (;;)
        {
            sockaddr_ll from{};
            socklen_t length = sizeof(from);
            const ssize_t size =
                ::recvfrom(m_fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0)
                return taken;
            if (m_outgoingOnly && from.sll_pkttype != PACKET_OUTGOING)
                continue;
            std::size_t udp = 0;
            char source[INET6_ADDRSTRLEN] = {};
            char destination[INET6_ADDRSTRLEN] = {};
            if (ntohs(from.sll_protocol) == ETH_P_IP && size >= 20 && packet[9] == IPPROTO_UDP)
            {
                udp = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
                ::inet_ntop(AF_INET, packet + 12, source, sizeof(source));
                ::inet_ntop(AF_INET, packet + 16, destination, sizeof(destination));
            }
            else if (ntohs(from.sll_protocol) == ETH_P_IPV6 && size >= 40 && packet[6] == IPPROTO_UDP)
            {
                udp = 40;
                ::inet_ntop(AF_INET6, packet + 8, source, sizeof(source));
                ::inet_ntop(AF_INET6, packet + 24, destination, sizeof(destination));
            }
            if (udp == 0 || static_cast<std::size_t>(size) < udp + 8)
                continue;
            Datagram datagram;
            datagram.sourceAddress = source;
            datagram.destinationAddress = destination;
            datagram.seenAt = std::chrono::steady_clock::now();
            datagram.sourcePort = static_cast<std::uint16_t>(packet[udp] << 8 | packet[udp + 1]);
            datagram.destinationPort = static_cast<std::uint16_t>(packet[udp + 2] << 8 | packet[udp + 3]);
            datagram.payload.assign(packet + udp + 8, packet + size);
            taken.push_back(datagram);
        }
    }

    // The Binding requests of new transactions sent from one of the ports; waits up to
    // wait for the first and then a little for any that follow it.
    std::vector<Datagram> NewRequestsFrom(const std::set<std::uint16_t>& ports,
                                          std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        std::vector<Datagram> found;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;)
        {
            for (const Datagram& datagram : Take())
                if (ports.count(datagram.sourcePort) != 0 && datagram.IsBindingRequest() &&
                    m_seen.insert(datagram.TransactionId()).second)
                    found.push_back(datagram);
            if (!found.empty() || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!found.empty())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::vector<Datagram> more = NewRequestsFrom(ports);
            found.insert(found.end(), more.begin(), more.end());
        }
        return found;
    }

private:
    int m_fd;
    bool m_outgoingOnly;
    std::set<std::string> m_seen;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
