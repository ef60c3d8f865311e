#pragma once

#include "IO/Chrono.h"
#include "IO/IOService.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Tavrin {
namespace IO {

// A steady-clock timer on an I/O service, read through RuntimeClock. Waits
// complete on a thread of the timer's service, never inside the call that starts
// them: with success once the expiry time is reached, with
// boost::asio::error::operation_aborted when cancelled (by Cancel, CancelOne, a
// new expiry or the timer's destruction). Destroying the timer cancels its
// waits, and their handlers still run. A timer is not locked: its user
// serialises its own calls (actor queue, strand or mutex). "count" results are
// the number of asynchronous waits that the call cancelled.
class IManagedTimer : private boost::noncopyable
{
public:
    typedef Chrono::steady_clock::duration duration;
    typedef Chrono::steady_clock::time_point time_point;
    typedef boost::function<void(const boost::system::error_code&)> WaitHandler;

    virtual ~IManagedTimer() = default;

    IO::io_service& GetIOService() { return GetIOServiceImpl(); }

    // Starts a wait for the current expiry; an expiry in the past completes at
    // once (posted) with success.
    void AsyncWait(const WaitHandler& handler) { AsyncWaitImpl(handler); }

    // Blocks the calling thread until the expiry time.
    void Wait(boost::system::error_code& error) { WaitImpl(error); }
    // As above; a failure throws TimerException on the caller's location.
    void Wait(const Core::SourceLocation& location) { WaitImpl(location); }

    std::size_t Cancel(boost::system::error_code& error) { return CancelImpl(error); }
    // Cancels every pending wait, ignoring errors.
    std::size_t Cancel() { return CancelImpl(); }

    // Cancels the oldest pending wait; the count is 0 or 1.
    std::size_t CancelOne(boost::system::error_code& error) { return CancelOneImpl(error); }
    std::size_t CancelOne() { return CancelOneImpl(); }

    // Cancels every pending wait, then sets the expiry.
    std::size_t ExpiresAt(const time_point& expiry, boost::system::error_code& error)
    {
        return ExpiresAtImpl(expiry, error);
    }
    std::size_t ExpiresAt(const time_point& expiry) { return ExpiresAtImpl(expiry); }
    time_point ExpiresAt() const { return ExpiresAtImpl(); }

    // Cancels every pending wait, then sets the expiry to now + delay, saturated
    // at the latest time point (a huge delay never expires).
    std::size_t ExpiresFromNow(const duration& delay, boost::system::error_code& error)
    {
        return ExpiresFromNowImpl(delay, error);
    }
    std::size_t ExpiresFromNow(const duration& delay) { return ExpiresFromNowImpl(delay); }
    // Expiry minus now, saturated; negative once the expiry has passed.
    duration ExpiresFromNow() const { return ExpiresFromNowImpl(); }

private:
    virtual IO::io_service& GetIOServiceImpl() = 0;
    virtual void AsyncWaitImpl(const WaitHandler& handler) = 0;
    virtual void WaitImpl(boost::system::error_code& error) = 0;
    virtual std::size_t CancelImpl(boost::system::error_code& error) = 0;
    virtual std::size_t CancelOneImpl(boost::system::error_code& error) = 0;
    virtual std::size_t ExpiresAtImpl(const time_point& expiry, boost::system::error_code& error) = 0;
    virtual std::size_t ExpiresFromNowImpl(const duration& delay, boost::system::error_code& error) = 0;
    virtual void WaitImpl(const Core::SourceLocation& location) = 0;
    virtual std::size_t ExpiresAtImpl(const time_point& expiry) = 0;
    virtual std::size_t ExpiresFromNowImpl(const duration& delay) = 0;
    virtual time_point ExpiresAtImpl() const = 0;
    virtual duration ExpiresFromNowImpl() const = 0;
    virtual std::size_t CancelImpl() = 0;
    virtual std::size_t CancelOneImpl() = 0;
};

typedef boost::shared_ptr<IManagedTimer> IManagedTimerPtr;

// Cancels every pending wait of timer and ignores the outcome.
void CancelTimerQuietly(IManagedTimer& timer);

} // namespace IO
} // namespace Tavrin
