#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// The kind of a TCP candidate (RFC 6544). The numbers are signalled to the peer.
enum class IceTcpType : std::int32_t
{
    Active = 0,
    Passive = 1,
    Simultaneous = 2, // simultaneous open
};

// "Active", "Passive", "Simultaneous"; "Unknown" for any other value.
std::string TcpTypeToString(IceTcpType type);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
