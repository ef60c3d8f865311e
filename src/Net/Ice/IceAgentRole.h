#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// Which side nominates (RFC 5245). Changed only by a role switch after a conflict;
// wherever a role is read, any value other than Controlling counts as controlled.
enum class IceAgentRole : std::int32_t
{
    Controlling = 0,
    Controlled = 1,
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
