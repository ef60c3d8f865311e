/*
 * Holds one transport endpoint as a plain value and converts it to and from IPEndPoint and the
 * Boost.Asio endpoint types. The Asio constructors take the protocol from the endpoint's type,
 * while the conversions back leave it out, so a caller going through IPEndPoint has to supply it
 * again. Equality and order read the same three fields, so they agree on when two endpoints are
 * the same.
 */
#include "Net/Stun/StunEndPoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunEndPoint::StunEndPoint() : m_protocol(StunProtocolType::Udp), m_port(0) {}

StunEndPoint::StunEndPoint(StunProtocolType protocol, const StunAddress& address, std::uint16_t port)
    : m_protocol(protocol), m_address(address), m_port(port)
{
}

StunEndPoint::StunEndPoint(StunProtocolType protocol, const IPEndPoint& endpoint)
    : m_protocol(protocol), m_address(endpoint.GetAddress()), m_port(endpoint.GetPort())
{
}

StunEndPoint::StunEndPoint(const boost::asio::ip::udp::endpoint& endpoint)
    : m_protocol(StunProtocolType::Udp), m_address(endpoint.address()), m_port(endpoint.port())
{
}

StunEndPoint::StunEndPoint(const boost::asio::ip::tcp::endpoint& endpoint)
    : m_protocol(StunProtocolType::Tcp), m_address(endpoint.address()), m_port(endpoint.port())
{
}

std::string StunEndPoint::ToString() const
{
    return m_address.ToString() + ":" + std::to_string(m_port);
}

IPEndPoint StunEndPoint::ToIPEndPoint() const
{
    return IPEndPoint(m_address.GetAddress(), m_port);
}

boost::asio::ip::udp::endpoint StunEndPoint::ToUdpEndpoint() const
{
    return boost::asio::ip::udp::endpoint(m_address.GetAddress(), m_port);
}

boost::asio::ip::tcp::endpoint StunEndPoint::ToTcpEndpoint() const
{
    return boost::asio::ip::tcp::endpoint(m_address.GetAddress(), m_port);
}

void StunEndPoint::ClearScopeId()
{
    // Both comparisons read m_address, so the scope is cleared before the endpoint serves as a
    // key, not after.
    m_address.ClearScopeId();
}

bool StunEndPoint::operator==(const StunEndPoint& other) const
{
    return m_protocol == other.m_protocol && m_address == other.m_address && m_port == other.m_port;
}

bool StunEndPoint::operator<(const StunEndPoint& other) const
{
    // A later field decides only when the earlier ones are equal: two UDP endpoints on one address
    // are ordered by port alone.
    if (m_protocol != other.m_protocol)
        return m_protocol < other.m_protocol;
    if (m_address != other.m_address)
        return m_address < other.m_address;
    return m_port < other.m_port;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
