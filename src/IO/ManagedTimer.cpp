/*
 * Implements the runtime's timer on a shared SteadyTimer, with RuntimeClock supplying the current
 * time and the saturating arithmetic. Each asynchronous wait is wrapped in a completion that
 * shares ownership of that timer. The overloads that take an error code do the work; their
 * counterparts without one call them and either throw the error or discard it.
 */
#include "IO/ManagedTimer.h"

#include "IO/SteadyTimer.h"
#include "IO/TimerException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace IO {

namespace {

// The completion of one wait: keeps the underlying timer alive until the
// handler has run, also after the ManagedTimer is gone.
class WaitCompletion
{
public:
    WaitCompletion(const boost::shared_ptr<SteadyTimer>& timer, const IManagedTimer::WaitHandler& handler)
        : m_timer(timer), m_handler(handler)
    {
    }

    void operator()(const boost::system::error_code& error) const { m_handler(error); }

private:
    // Never read: held only for its reference count.
    boost::shared_ptr<SteadyTimer> m_timer;
    IManagedTimer::WaitHandler m_handler;
};

} // namespace

boost::shared_ptr<ManagedTimer> ManagedTimer::Create(IO::io_service& service)
{
    return boost::make_shared<ManagedTimer>(service);
}

ManagedTimer::ManagedTimer(IO::io_service& service) : m_service(service), m_timer(boost::make_shared<SteadyTimer>(service)) {}

ManagedTimer::~ManagedTimer()
{
    boost::system::error_code ignored;
    // The explicit cancel is needed because pending completions share m_timer: dropping this
    // reference alone would leave their waits running until the expiry.
    m_timer->cancel(ignored);
}

IO::io_service& ManagedTimer::GetIOServiceImpl()
{
    return m_service;
}

void ManagedTimer::AsyncWaitImpl(const WaitHandler& handler)
{
    m_timer->async_wait(WaitCompletion(m_timer, handler));
}

void ManagedTimer::WaitImpl(boost::system::error_code& error)
{
    m_timer->wait(error);
}

std::size_t ManagedTimer::CancelImpl(boost::system::error_code& error)
{
    return m_timer->cancel(error);
}

std::size_t ManagedTimer::CancelOneImpl(boost::system::error_code& error)
{
    return m_timer->cancel_one(error);
}

std::size_t ManagedTimer::ExpiresAtImpl(const time_point& expiry, boost::system::error_code& error)
{
    return m_timer->expires_at(expiry, error);
}

std::size_t ManagedTimer::ExpiresFromNowImpl(const duration& delay, boost::system::error_code& error)
{
    // Goes through an absolute time so that Add can saturate. With a plain sum, a delay of
    // duration::max() would overflow to a time in the past and the wait would complete at once.
    return m_timer->expires_at(RuntimeClock::Add(RuntimeClock::now(), delay), error);
}

void ManagedTimer::WaitImpl(const Core::SourceLocation& location)
{
    boost::system::error_code error;
    WaitImpl(error);
    if (error)
        ThrowTimerException(location, error);
}

std::size_t ManagedTimer::ExpiresAtImpl(const time_point& expiry)
{
    boost::system::error_code error;
    const std::size_t cancelled = ExpiresAtImpl(expiry, error);
    // The exception carries this location, not the caller's, and the count of cancelled waits is
    // lost with it.
    if (error)
        ThrowTimerException(TAVRIN_SOURCE_LOCATION, error);
    return cancelled;
}

std::size_t ManagedTimer::ExpiresFromNowImpl(const duration& delay)
{
    boost::system::error_code error;
    const std::size_t cancelled = ExpiresFromNowImpl(delay, error);
    if (error)
        ThrowTimerException(TAVRIN_SOURCE_LOCATION, error);
    return cancelled;
}

ManagedTimer::time_point ManagedTimer::ExpiresAtImpl() const
{
    return m_timer->expiry();
}

ManagedTimer::duration ManagedTimer::ExpiresFromNowImpl() const
{
    // Uses the same clock as the expiry was computed from, so the remaining time follows an
    // installed source.
    return RuntimeClock::Subtract(m_timer->expiry(), RuntimeClock::now());
}

std::size_t ManagedTimer::CancelImpl()
{
    boost::system::error_code ignored;
    return CancelImpl(ignored);
}

std::size_t ManagedTimer::CancelOneImpl()
{
    boost::system::error_code ignored;
    return CancelOneImpl(ignored);
}

} // namespace IO
} // namespace Tavrin
