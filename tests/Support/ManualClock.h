#pragma once

// A clock that moves only when a test moves it. While one exists, it is the time
// of the whole test process (IO::RuntimeClock): every ManagedTimer, DelayedAction
// and component that reads the runtime clock follows it. A timer whose expiry the
// clock has passed fires within about a millisecond of real time, so a test
// advances the clock and then waits for the handler as usual.
//
//   ManualClock clock;                               // installs itself
//   timer->ExpiresFromNow(boost::chrono::seconds(30));
//   clock.Advance(boost::chrono::seconds(30));       // the timer fires now
//
// Install it before starting threads that read the clock and destroy it after
// joining them.

#include "IO/IClockSource.h"
#include "IO/RuntimeClock.h"

#include <atomic>
#include <stdexcept>

namespace Tavrin {
namespace Testing {

class ManualClock : public IO::IClockSource
{
public:
    typedef IO::RuntimeClock::duration duration;
    typedef IO::RuntimeClock::time_point time_point;

    // Starts at a fixed, arbitrary time point, the same in every run.
    explicit ManualClock(time_point start = time_point(boost::chrono::hours(1000)))
        : m_nanoseconds(start.time_since_epoch().count())
    {
        if (IO::RuntimeClock::SetSource(this) != nullptr)
            throw std::logic_error("a clock source is installed already");
    }

    ~ManualClock() override { IO::RuntimeClock::SetSource(nullptr); }

    void Advance(const duration& step) { m_nanoseconds.fetch_add(step.count()); }
    void Set(const time_point& now) { m_nanoseconds.store(now.time_since_epoch().count()); }

private:
    time_point NowImpl() const override { return time_point(duration(m_nanoseconds.load())); }

    std::atomic<duration::rep> m_nanoseconds;
};

} // namespace Testing
} // namespace Tavrin
