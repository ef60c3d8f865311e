#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The 12-bit method of the message type (STUN, TURN and TURN-TCP).
enum class StunMessageMethod : std::int32_t
{
    Reserved = 0x000,
    Binding = 0x001,
    SharedSecret = 0x002,
    Allocate = 0x003,
    Refresh = 0x004,
    Send = 0x006,
    Data = 0x007,
    CreatePermission = 0x008,
    ChannelBind = 0x009,
    Connect = 0x00A,
    ConnectionBind = 0x00B,
    ConnectionAttempt = 0x00C,
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
