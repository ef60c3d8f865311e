/*
 * Supplies the current time from an installed IClockSource, or from steady_clock when there is
 * none, with arithmetic that saturates instead of overflowing.
 */
#include "IO/RuntimeClock.h"

#include "IO/IClockSource.h"

#include <atomic>
#include <limits>

namespace Tavrin {
namespace IO {

namespace {

// Not owned: whoever installs a source keeps it alive while a thread may still use it.
std::atomic<IClockSource*> g_source{nullptr};

const RuntimeClock::duration kPollInterval = boost::chrono::milliseconds(1);

} // namespace

RuntimeClock::time_point RuntimeClock::now()
{
    IClockSource* source = g_source.load(std::memory_order_acquire);
    if (source == nullptr)
        return Chrono::steady_clock::now();
    return source->Now();
}

IClockSource* RuntimeClock::SetSource(IClockSource* source)
{
    // Returning the previous source lets the caller restore it.
    return g_source.exchange(source, std::memory_order_acq_rel);
}

bool RuntimeClock::HasSource()
{
    return g_source.load(std::memory_order_acquire) != nullptr;
}

RuntimeClock::duration RuntimeClock::ToWaitDuration(const duration& d)
{
    // An installed clock can jump at any moment, so a 10 s wait is cut to 1 ms slices.
    if (HasSource() && d > kPollInterval)
        return kPollInterval;
    return d;
}

RuntimeClock::time_point RuntimeClock::Add(const time_point& t, const duration& d)
{
    const rep base = t.time_since_epoch().count();
    const rep delta = d.count();
    rep sum;
    // Overflow needs operands of equal sign, so delta's sign tells which limit was passed.
    if (__builtin_add_overflow(base, delta, &sum))
        sum = delta > 0 ? std::numeric_limits<rep>::max() : std::numeric_limits<rep>::min();
    return time_point(duration(sum));
}

RuntimeClock::duration RuntimeClock::Subtract(const time_point& t1, const time_point& t2)
{
    const rep a = t1.time_since_epoch().count();
    const rep b = t2.time_since_epoch().count();
    rep difference;
    if (__builtin_sub_overflow(a, b, &difference))
        difference = a > b ? std::numeric_limits<rep>::max() : std::numeric_limits<rep>::min();
    return duration(difference);
}

} // namespace IO
} // namespace Tavrin
