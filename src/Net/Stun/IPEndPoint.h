#pragma once

#include "Net/Stun/AsioEndpointFwd.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

// An IP address (IPv4, or IPv6 with its scope id) and a port in host order.
class IPEndPoint
{
public:
    // 0.0.0.0, port 0.
    IPEndPoint();
    IPEndPoint(const boost::asio::ip::address& address, std::uint16_t port);
    explicit IPEndPoint(const boost::asio::ip::basic_endpoint<boost::asio::ip::udp>& endpoint);

    const boost::asio::ip::address& GetAddress() const { return m_address; }
    std::uint16_t GetPort() const { return m_port; }

    // AF_INET, AF_INET6, or 0 for an address of neither family.
    int GetSocketAddressFamily() const;

    // 192.0.2.10:3478, [2001:db8::1]:3478, [fe80::1%4]:3478.
    std::string ToString() const;

    bool operator==(const IPEndPoint& other) const { return m_address == other.m_address && m_port == other.m_port; }
    bool operator!=(const IPEndPoint& other) const { return !(*this == other); }

private:
    boost::asio::ip::address m_address;
    std::uint16_t m_port;
};

} // namespace Net
} // namespace Tavrin
