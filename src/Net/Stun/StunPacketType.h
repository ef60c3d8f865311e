#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The tag of a packet on a transport shared by STUN and application data.
enum class StunPacketType : std::int32_t
{
    Unclassified = 0, // the receiving side classifies it
    Stun = 1,
    ApplicationData = 2,
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
