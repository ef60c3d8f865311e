/*
 * Holds an address and port as plain values, taken separately or from an asio UDP endpoint, and
 * turns them into a socket family or a text.
 */
#include "Net/Stun/IPEndPoint.h"

#include "Net/Interfaces/IPAddressText.h"

#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

namespace Tavrin {
namespace Net {

IPEndPoint::IPEndPoint() : m_address(boost::asio::ip::address_v4::any()), m_port(0) {}

IPEndPoint::IPEndPoint(const boost::asio::ip::address& address, std::uint16_t port) : m_address(address), m_port(port)
{
}

IPEndPoint::IPEndPoint(const boost::asio::ip::udp::endpoint& endpoint)
    : m_address(endpoint.address()), m_port(endpoint.port())
{
}

int IPEndPoint::GetSocketAddressFamily() const
{
    if (m_address.is_v4())
        return AF_INET;
    if (m_address.is_v6())
        return AF_INET6;
    return 0;
}

std::string IPEndPoint::ToString() const
{
    const std::string address = Net::IPAddressToString(m_address);
    const std::string port = std::to_string(m_port);
    // An IPv6 address has colons itself, so the brackets mark where it ends: 2001:db8::1:3478
    // could be read as an address alone.
    if (m_address.is_v6())
        return "[" + address + "]:" + port;
    return address + ":" + port;
}

} // namespace Net
} // namespace Tavrin
