/*
 * Keeps one pending timer wait and a separately movable deadline. Arm compares the two and starts
 * a wait only if the pending one would end too late; OnWaitEnded then runs the handler, waits
 * again or does nothing. Completions go through the actor queue proxy, so the fields need no lock.
 */
#include "Net/ReliableDatagram/TcpDeadlineTimer.h"

#include "IO/ActorQueueProxy.h"
#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

boost::shared_ptr<TcpDeadlineTimer> TcpDeadlineTimer::Create(IO::io_service& service, const ProxyPtr& proxy,
                                                             const Handler& onDeadline)
{
    return boost::shared_ptr<TcpDeadlineTimer>(new TcpDeadlineTimer(service, proxy, onDeadline));
}

TcpDeadlineTimer::TcpDeadlineTimer(IO::io_service& service, const ProxyPtr& proxy, const Handler& onDeadline)
    : m_timer(IO::ManagedTimer::Create(service))
    , m_proxy(proxy)
    , m_onDeadline(onDeadline)
    , m_armed(false)
    , m_stopped(false)
    , m_waiting(false)
    , m_lastWait(0)
{
}

TcpDeadlineTimer::~TcpDeadlineTimer() = default;

void TcpDeadlineTimer::Arm(const TimePoint& deadline)
{
    if (m_stopped)
        return;
    m_armed = true;
    m_deadline = deadline;
    // With a wait ending at 100 ms, arming for 250 ms changes only m_deadline, while arming for 40
    // ms starts a new wait.
    if (m_waiting && m_waitEnd <= deadline)
        return;
    Wait();
}

void TcpDeadlineTimer::Disarm() { m_armed = false; }

void TcpDeadlineTimer::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_armed = false;
    m_onDeadline.clear();
    IO::CancelTimerQuietly(*m_timer);
}

void TcpDeadlineTimer::Wait()
{
    // Setting the expiry cancels a pending wait: it comes back aborted, and old.
    m_timer->ExpiresAt(m_deadline);
    m_waiting = true;
    m_waitEnd = m_deadline;
    // Cancelling cannot recall a completion already queued as successful, so the number, not the
    // error code, tells old from current.
    const std::uint64_t wait = ++m_lastWait;
    const boost::weak_ptr<TcpDeadlineTimer> self = shared_from_this();
    m_timer->AsyncWait(Utility::MakeWeakMethod(
        self, m_proxy->Wrap(boost::bind(&TcpDeadlineTimer::OnWaitEnded, boost::placeholders::_1,
                                        boost::placeholders::_2, wait))));
}

void TcpDeadlineTimer::OnWaitEnded(const boost::system::error_code& error, std::uint64_t wait)
{
    // This check precedes clearing m_waiting, since an old completion must not mark its
    // replacement as ended.
    if (wait != m_lastWait)
        return;
    m_waiting = false;
    if (error || m_stopped || !m_armed)
        return;
    if (IO::RuntimeClock::now() < m_deadline)
    {
        Wait();
        return;
    }
    // Cleared before the call, so that a handler that arms again stays armed.
    m_armed = false;
    m_onDeadline();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
