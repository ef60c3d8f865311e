#pragma once

#include "Net/Ice/IIceStunActivityQueue.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// Runs every queued STUN activity, as the agent's pacing ticks would, also those the
// activities queue; returns how many ran.
inline std::size_t RunStunActivities(IIceStunActivityQueue& queue)
{
    std::size_t count = 0;
    while (queue.GetSize() > 0)
    {
        queue.Pop()();
        ++count;
    }
    return count;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
