#pragma once

#include "IO/Chrono.h"
#include "IO/IOService.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimer;
} // namespace IO
namespace Net {
namespace ErsatzTcp {

// A deadline that moves often, mostly later: the retransmission time-out that every
// acknowledgement of new data starts again, the delayed acknowledgement that each
// packet out withdraws and the next segment in sets again. The deadline passing
// runs the owner's handler once, on the actor queue, unless it was disarmed or set
// anew first. A wait that ends before the deadline stays in place and, when it ends,
// waits again for the rest, so that setting a later deadline or disarming costs no
// new wait; only a deadline sooner than the pending wait's end replaces the wait.
// Used on the actor's queue only. Shared-owned: made by Create; its waits hold it
// weakly. The owner stops it before it goes: the handler may hold the owner plainly.
class TcpDeadlineTimer : public boost::enable_shared_from_this<TcpDeadlineTimer>
{
public:
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;
    typedef Chrono::steady_clock::time_point TimePoint;
    typedef boost::function<void()> Handler;

    static boost::shared_ptr<TcpDeadlineTimer> Create(IO::io_service& service, const ProxyPtr& proxy,
                                                      const Handler& onDeadline);
    ~TcpDeadlineTimer();

    // The handler runs once the runtime clock reaches deadline.
    void Arm(const TimePoint& deadline);
    // Until the next Arm, the handler does not run.
    void Disarm();
    // Cancels the wait for good: neither the handler nor a further Arm runs anything.
    void Stop();

private:
    TcpDeadlineTimer(IO::io_service& service, const ProxyPtr& proxy, const Handler& onDeadline);

    void Wait();
    void OnWaitEnded(const boost::system::error_code& error, std::uint64_t wait);

    const boost::shared_ptr<IO::IManagedTimer> m_timer;
    const ProxyPtr m_proxy;
    Handler m_onDeadline;
    bool m_armed;
    bool m_stopped;
    TimePoint m_deadline;
    // Whether a wait is pending, when it ends, and the number of the latest wait
    // started: a wait that a sooner one replaced comes back with an older number.
    bool m_waiting;
    TimePoint m_waitEnd;
    std::uint64_t m_lastWait;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
