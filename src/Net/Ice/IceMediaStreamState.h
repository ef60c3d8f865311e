#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// Pending until the stream has a check list; then the check list's state.
enum class IceMediaStreamState : std::int32_t
{
    Pending = 0,
    Running = 1,
    Completed = 2,
    Failed = 3,
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
