#pragma once

#include "Net/Stun/AsioEndpointFwd.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunProtocolType.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// A transport endpoint: protocol, address and port. The key of the transport
// manager's UDP records, so its order is fixed: protocol, then address, then port.
class StunEndPoint
{
public:
    StunEndPoint();
    StunEndPoint(StunProtocolType protocol, const StunAddress& address, std::uint16_t port);
    StunEndPoint(StunProtocolType protocol, const IPEndPoint& endpoint);
    explicit StunEndPoint(const boost::asio::ip::basic_endpoint<boost::asio::ip::udp>& endpoint);
    explicit StunEndPoint(const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>& endpoint);

    StunProtocolType GetProtocol() const { return m_protocol; }
    const StunAddress& GetAddress() const { return m_address; }
    std::uint16_t GetPort() const { return m_port; }

    // Address text, ":" and the port; no brackets, also for IPv6.
    std::string ToString() const;

    IPEndPoint ToIPEndPoint() const;
    // Address and port only; the protocol is not consulted.
    boost::asio::ip::basic_endpoint<boost::asio::ip::udp> ToUdpEndpoint() const;
    boost::asio::ip::basic_endpoint<boost::asio::ip::tcp> ToTcpEndpoint() const;

    void ClearScopeId();

    bool operator==(const StunEndPoint& other) const;
    bool operator!=(const StunEndPoint& other) const { return !(*this == other); }
    bool operator<(const StunEndPoint& other) const;

private:
    StunProtocolType m_protocol;
    StunAddress m_address;
    std::uint16_t m_port;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
