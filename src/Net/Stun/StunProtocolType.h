#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The order of the values is part of the endpoint order: Tcp sorts first.
enum class StunProtocolType : std::int32_t
{
    Tcp = 0, // with or without TLS
    Udp = 1,
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
