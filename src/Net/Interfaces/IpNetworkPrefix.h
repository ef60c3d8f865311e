#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <vector>

namespace Tavrin {
namespace Net {

// An address prefix: the first n bits of an address, counted from the most
// significant bit of its first byte. IPv4 prefixes are kept in their IPv4-mapped IPv6
// form (::ffff:a.b.c.d), so an IPv4 prefix of length n holds 96 + n bits, contains
// both the IPv4 addresses of its range and their mapped IPv6 forms, and no other IPv6
// address. Scope ids take no part.
class IpNetworkPrefix
{
public:
    // The first prefixLength bits of network (96 + prefixLength of its mapped form
    // for IPv4); the bits beyond are ignored. A length above 32 (IPv4) or 128 (IPv6)
    // is cut to that maximum.
    IpNetworkPrefix(const boost::asio::ip::address& network, std::size_t prefixLength);

    // The whole address: 128 bits.
    explicit IpNetworkPrefix(const boost::asio::ip::address& address);

    // The number of bits held: 96 + n for an IPv4 prefix of length n.
    std::size_t GetPrefixLength() const { return m_bits.size(); }

    bool Contains(const boost::asio::ip::address& address) const;

    // Whether other's first GetPrefixLength() bits are this prefix; false when other
    // holds fewer bits than this prefix.
    bool Contains(const IpNetworkPrefix& other) const;

    // Lexicographic on the bits (0 before 1; a prefix before any longer prefix that
    // starts with it), for ordered maps.
    bool operator<(const IpNetworkPrefix& other) const { return m_bits < other.m_bits; }
    bool operator==(const IpNetworkPrefix& other) const { return m_bits == other.m_bits; }

private:
    std::vector<bool> m_bits;
};

} // namespace Net
} // namespace Tavrin
