#pragma once

// Time in the system: a steady clock whose durations are signed 64-bit counts of
// nanoseconds. Components read the current time through IO::RuntimeClock, never
// from the clock itself, so that tests can drive time.

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>

namespace Tavrin {
namespace Chrono {

typedef boost::chrono::steady_clock steady_clock;

} // namespace Chrono
} // namespace Tavrin
