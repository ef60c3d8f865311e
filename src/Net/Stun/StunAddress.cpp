/*
 * Wraps one Asio address and supplies the family test, equality and order that let it serve as a
 * key. Both comparisons settle the IP version first, because to_v4 and to_v6 throw when the stored
 * address is of the other version. They then read the same parts, so two addresses are equal
 * exactly when neither sorts before the other.
 */
#include "Net/Stun/StunAddress.h"

#include "Net/Interfaces/IPAddressText.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunAddress::StunAddress() : m_address(boost::asio::ip::address_v4::any()) {}

StunAddress::StunAddress(const boost::asio::ip::address& address) : m_address(address) {}

StunAddressFamily StunAddress::GetFamily() const
{
    return m_address.is_v4() ? StunAddressFamily::IPv4 : StunAddressFamily::IPv6;
}

bool StunAddress::IsIPv6() const
{
    return GetFamily() != StunAddressFamily::IPv4;
}

void StunAddress::ClearScopeId()
{
    if (m_address.is_v6())
    {
        // to_v6 returns a copy, so the changed copy has to be assigned back for the scope id to go
        // from m_address.
        boost::asio::ip::address_v6 v6 = m_address.to_v6();
        v6.scope_id(0);
        m_address = v6;
    }
}

std::string StunAddress::ToString() const
{
    return Net::IPAddressToString(m_address);
}

bool StunAddress::operator==(const StunAddress& other) const
{
    if (m_address.is_v4() != other.m_address.is_v4())
        return false;
    if (m_address.is_v4())
        return m_address.to_v4().to_bytes() == other.m_address.to_v4().to_bytes();
    const boost::asio::ip::address_v6 a = m_address.to_v6();
    const boost::asio::ip::address_v6 b = other.m_address.to_v6();
    return a.to_bytes() == b.to_bytes() && a.scope_id() == b.scope_id();
}

bool StunAddress::operator<(const StunAddress& other) const
{
    const bool v4 = m_address.is_v4();
    const bool otherV4 = other.m_address.is_v4();
    if (v4 != otherV4)
        return v4;
    if (v4)
        return m_address.to_v4().to_uint() < other.m_address.to_v4().to_uint();
    const boost::asio::ip::address_v6 a = m_address.to_v6();
    const boost::asio::ip::address_v6 b = other.m_address.to_v6();
    const boost::asio::ip::address_v6::bytes_type aBytes = a.to_bytes();
    const boost::asio::ip::address_v6::bytes_type bBytes = b.to_bytes();
    // std::array of unsigned char compares lexicographically as unsigned bytes.
    if (aBytes != bBytes)
        return aBytes < bBytes;
    return a.scope_id() < b.scope_id();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
