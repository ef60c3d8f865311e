#pragma once

#include "IO/Chrono.h"

namespace Tavrin {
namespace IO {

class IClockSource;

// The runtime's clock: the one place where components and timers read the
// current time. It answers the steady clock, or the installed IClockSource. It
// meets the clock requirements of boost.asio's waitable timers, which is how
// every ManagedTimer (and so DelayedAction and the timer factory) follows it.
class RuntimeClock
{
public:
    typedef Chrono::steady_clock::duration duration;
    typedef duration::rep rep;
    typedef duration::period period;
    typedef Chrono::steady_clock::time_point time_point;
    static constexpr bool is_steady = true;

    // The current time of the process.
    static time_point now();

    // Makes source the time of the whole process; null goes back to the steady
    // clock. Returns the source that was installed before. The source must stay
    // alive until it is replaced and no thread can still be reading it: tests
    // install it before they start I/O threads and remove it after joining them.
    static IClockSource* SetSource(IClockSource* source);

    // Whether a source other than the steady clock is installed.
    static bool HasSource();

    // How long a thread may block in real time while it waits d of this clock's
    // time. On the steady clock that is d itself. An installed source can jump
    // at any moment without waking anybody, so waits are then cut into polls of
    // at most one millisecond: a timer fires within a millisecond of the moment
    // its source has passed its expiry.
    static duration ToWaitDuration(const duration& d);

    // t + d, saturated at the earliest and latest representable time points.
    static time_point Add(const time_point& t, const duration& d);

    // t1 - t2, saturated at the smallest and largest representable durations.
    static duration Subtract(const time_point& t1, const time_point& t2);
};

} // namespace IO
} // namespace Tavrin
