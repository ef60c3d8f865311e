#pragma once

#include "IO/RuntimeClock.h"

#include <boost/asio/basic_waitable_timer.hpp>

namespace Tavrin {
namespace IO {

// Converts waits on the runtime clock into the real time the reactor blocks.
struct RuntimeWaitTraits
{
    static RuntimeClock::duration to_wait_duration(const RuntimeClock::duration& d)
    {
        return RuntimeClock::ToWaitDuration(d);
    }

    static RuntimeClock::duration to_wait_duration(const RuntimeClock::time_point& t)
    {
        return RuntimeClock::ToWaitDuration(RuntimeClock::Subtract(t, RuntimeClock::now()));
    }
};

// boost.asio's waitable timer on the runtime clock. A class rather than a typedef
// so that headers can name it without boost.asio.
class SteadyTimer : public boost::asio::basic_waitable_timer<RuntimeClock, RuntimeWaitTraits>
{
public:
    using basic_waitable_timer::basic_waitable_timer;
};

} // namespace IO
} // namespace Tavrin
