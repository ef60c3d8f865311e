#pragma once

#include "IO/Chrono.h"

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace IO {

// A source of the current time for RuntimeClock. The process reads the steady
// clock unless a source is installed (RuntimeClock::SetSource); tests install a
// manual clock to drive every timer of the runtime without waiting.
class IClockSource : private boost::noncopyable
{
public:
    virtual ~IClockSource() = default;

    // The current time. Called from any thread, also from inside the I/O
    // service's reactor, so it must be cheap, thread-safe and never block.
    Chrono::steady_clock::time_point Now() const { return NowImpl(); }

private:
    virtual Chrono::steady_clock::time_point NowImpl() const = 0;
};

} // namespace IO
} // namespace Tavrin
