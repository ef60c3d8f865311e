#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// Only the media stream moves a check list out of Running.
enum class IceCheckListState : std::int32_t
{
    Running = 0,
    Completed = 1,
    Failed = 2,
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
