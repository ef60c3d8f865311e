#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The two class bits of the message type.
enum class StunMessageClass : std::int32_t
{
    Request = 0,
    Indication = 1,
    SuccessResponse = 2,
    ErrorResponse = 3,
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
