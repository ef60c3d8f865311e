/*
 * Tests addresses and prefixes for containment by comparing leading bits. Both families are first
 * brought to the same 16-byte form, so one comparison serves them all and an IPv4 prefix begins
 * with the 96 fixed bits of the mapped form.
 */
#include "Net/Interfaces/IpNetworkPrefix.h"

#include <algorithm>
#include <array>

namespace Tavrin {
namespace Net {

namespace {

typedef std::array<unsigned char, 16> Bytes;

// IPv4 as ::ffff:a.b.c.d; IPv6 as it is.
Bytes MappedBytes(const boost::asio::ip::address& address)
{
    if (address.is_v6())
        return address.to_v6().to_bytes();
    Bytes bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    const boost::asio::ip::address_v4::bytes_type v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin() + 12);
    return bytes;
}

bool BitAt(const Bytes& bytes, std::size_t i)
{
    // Bit 0 is the top bit of byte 0; bit 10 is in byte 1, shifted down by 5.
    return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

std::vector<bool> LeadingBits(const Bytes& bytes, std::size_t count)
{
    std::vector<bool> bits(count);
    for (std::size_t i = 0; i < count; ++i)
        bits[i] = BitAt(bytes, i);
    return bits;
}

} // namespace

IpNetworkPrefix::IpNetworkPrefix(const boost::asio::ip::address& network, std::size_t prefixLength)
{
    const std::size_t length =
        network.is_v4() ? 96 + std::min<std::size_t>(prefixLength, 32) : std::min<std::size_t>(prefixLength, 128);
    m_bits = LeadingBits(MappedBytes(network), length);
}

IpNetworkPrefix::IpNetworkPrefix(const boost::asio::ip::address& address)
    : m_bits(LeadingBits(MappedBytes(address), 128))
{
}

bool IpNetworkPrefix::Contains(const boost::asio::ip::address& address) const
{
    const Bytes bytes = MappedBytes(address);
    for (std::size_t i = 0; i < m_bits.size(); ++i)
        if (m_bits[i] != BitAt(bytes, i))
            return false;
    return true;
}

bool IpNetworkPrefix::Contains(const IpNetworkPrefix& other) const
{
    // Must come first, because std::equal reads as many bits from other as this prefix holds.
    if (other.m_bits.size() < m_bits.size())
        return false;
    return std::equal(m_bits.begin(), m_bits.end(), other.m_bits.begin());
}

} // namespace Net
} // namespace Tavrin
