/*
 * Mixes clock, call counter and process id into a seed; the counter is the only state shared
 * between calls.
 */
#include "Utility/Random/RandomSeed.h"

#include <boost/chrono/system_clocks.hpp>

#include <unistd.h>

#include <atomic>

namespace Tavrin {
namespace Utility {

std::uint64_t MakeRandomSeed()
{
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t now = static_cast<std::uint64_t>(
        boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::steady_clock::now().time_since_epoch())
            .count());
    // The atomic increment gives threads that read the same clock value different counts.
    const std::uint64_t count = counter.fetch_add(1);
    return (count + now + 1) ^ static_cast<std::uint64_t>(getpid());
}

} // namespace Utility
} // namespace Tavrin
