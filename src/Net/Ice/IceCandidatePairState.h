#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

enum class IceCandidatePairState : std::int32_t
{
    Frozen = 0,
    Waiting = 1,
    InProgress = 2,
    Succeeded = 3,
    Failed = 4,
    Removed = 5,
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
