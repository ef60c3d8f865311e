/*
 * Converts endpoints to and from their wire form, the port first and the address right behind it.
 * The size alone tells the families apart, so it must travel with the bytes; an IPv6 scope id has
 * no place there and is lost.
 */
#include "Net/Stun/IPEndPointBytes.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

IPEndPointBytes ToIPEndPointBytes(const IPEndPoint& endpoint)
{
    IPEndPointBytes out;
    // High byte first whatever the host's order: port 3478 (0x0D96) becomes 0x0D, 0x96.
    out.bytes[0] = static_cast<std::uint8_t>(endpoint.GetPort() >> 8);
    out.bytes[1] = static_cast<std::uint8_t>(endpoint.GetPort() & 0xFF);
    const boost::asio::ip::address& address = endpoint.GetAddress();
    if (address.is_v6())
    {
        const boost::asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
        std::memcpy(out.bytes + 2, bytes.data(), bytes.size());
        out.size = 18;
    }
    else
    {
        const boost::asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
        std::memcpy(out.bytes + 2, bytes.data(), bytes.size());
        // Only the first 6 bytes are set for IPv4; the rest stay uninitialised and must not be
        // read.
        out.size = 6;
    }
    return out;
}

boost::optional<IPEndPoint> FromIPEndPointBytes(const std::uint8_t* bytes, std::size_t size)
{
    // Read before the size is tested, so bytes must point to at least two readable bytes.
    const std::uint16_t port = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    if (size == 6)
    {
        boost::asio::ip::address_v4::bytes_type address;
        std::memcpy(address.data(), bytes + 2, address.size());
        return IPEndPoint(boost::asio::ip::address_v4(address), port);
    }
    if (size == 18)
    {
        boost::asio::ip::address_v6::bytes_type address;
        std::memcpy(address.data(), bytes + 2, address.size());
        return IPEndPoint(boost::asio::ip::address_v6(address), port);
    }
    return boost::none;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
