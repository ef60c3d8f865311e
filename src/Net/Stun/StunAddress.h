#pragma once

#include "Net/Stun/StunAddressFamily.h"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// One IP address with the equality and order that the transport tables key on: an
// IPv6 address never equals an IPv4 one (not even when IPv4-mapped), and two IPv6
// addresses that differ only in their scope id are different addresses.
class StunAddress
{
public:
    // 0.0.0.0.
    StunAddress();
    StunAddress(const boost::asio::ip::address& address);

    const boost::asio::ip::address& GetAddress() const { return m_address; }
    StunAddressFamily GetFamily() const;
    bool IsIPv6() const;

    // An IPv6 address keeps its bytes and loses its scope id; IPv4 is left alone.
    void ClearScopeId();

    // The address text without brackets (see Net::IPAddressToString).
    std::string ToString() const;

    bool operator==(const StunAddress& other) const;
    bool operator!=(const StunAddress& other) const { return !(*this == other); }
    // IPv4 before IPv6; IPv4 as a big-endian 32-bit number; IPv6 by its bytes,
    // then by the scope id.
    bool operator<(const StunAddress& other) const;

private:
    boost::asio::ip::address m_address;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
