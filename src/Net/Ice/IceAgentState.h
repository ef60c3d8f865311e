#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

enum class IceAgentState : std::int32_t
{
    Created = 0,
    Gathering = 1,
    ChecksRequested = 2,
    Checking = 3,
    Completed = 4,
    Failed = 5,
    Stopped = 6,
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
