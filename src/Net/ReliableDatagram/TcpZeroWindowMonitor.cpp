/*
 * A small state machine around one timer, driven by window advertisements, queued data and the
 * timer itself. A zero window arms the timer from idle. Each firing either probes and arms again
 * or, with nothing to send, parks until data is queued. An open window leads back to idle from
 * either state, and a stop is final.
 */
#include "Net/ReliableDatagram/TcpZeroWindowMonitor.h"

#include "IO/ActorQueueProxy.h"
#include "IO/ManagedTimer.h"
#include "Net/ReliableDatagram/ITcpDataSender.h"
#include "Net/ReliableDatagram/ITcpRoundTripTimer.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <limits>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

const Chrono::steady_clock::duration LongestPersistInterval = boost::chrono::seconds(60);

// The interval after probes probes: the time-out doubled once per probe, 60 s at most.
Chrono::steady_clock::duration PersistInterval(const Chrono::steady_clock::duration& rto, std::int32_t probes)
{
    Chrono::steady_clock::duration interval = rto;
    // Stopping at the cap also keeps the doubling from overflowing at high counts. A time-out of 1
    // s gives 1, 2, 4, 8, 16 and 32 s, then 60 s instead of 64.
    for (std::int32_t i = 0; i < probes && interval < LongestPersistInterval; ++i)
        interval *= 2;
    return interval < LongestPersistInterval ? interval : LongestPersistInterval;
}

} // namespace

boost::shared_ptr<TcpZeroWindowMonitor> TcpZeroWindowMonitor::Create(IO::io_service& service, const ProxyPtr& proxy,
                                                                     const ITcpSendWindow& sendWindow,
                                                                     const ITcpRoundTripTimer& roundTripTimer,
                                                                     ITcpDataSender& dataSender)
{
    // Arm calls shared_from_this, which needs an object already owned by a shared_ptr; the private
    // constructor leaves this as the way to make one.
    return boost::shared_ptr<TcpZeroWindowMonitor>(
        new TcpZeroWindowMonitor(service, proxy, sendWindow, roundTripTimer, dataSender));
}

TcpZeroWindowMonitor::TcpZeroWindowMonitor(IO::io_service& service, const ProxyPtr& proxy,
                                           const ITcpSendWindow& sendWindow,
                                           const ITcpRoundTripTimer& roundTripTimer, ITcpDataSender& dataSender)
    : m_timer(IO::ManagedTimer::Create(service))
    , m_proxy(proxy)
    , m_sendWindow(sendWindow)
    , m_roundTripTimer(roundTripTimer)
    , m_dataSender(dataSender)
    , m_state(0)
    , m_probesSent(0)
    , m_stopped(false)
{
}

TcpZeroWindowMonitor::~TcpZeroWindowMonitor() = default;

void TcpZeroWindowMonitor::Arm()
{
    // The interval is fixed here from the current count, so OnTimer raises the count before it
    // arms again.
    m_timer->ExpiresFromNow(PersistInterval(m_roundTripTimer.GetRetransmissionTimeout(), m_probesSent));
    const boost::weak_ptr<TcpZeroWindowMonitor> self = shared_from_this();
    m_timer->AsyncWait(Utility::MakeWeakMethod(
        self, m_proxy->Wrap(boost::bind(&TcpZeroWindowMonitor::OnTimer, boost::placeholders::_1,
                                        boost::placeholders::_2))));
}

void TcpZeroWindowMonitor::OnWindowAdvertisedImpl(std::uint32_t window)
{
    if (m_stopped)
        return;
    if (window != 0)
    {
        // Only state 1 has a wait pending; in state 2 there is nothing to cancel.
        if (m_state == 1)
            IO::CancelTimerQuietly(*m_timer);
        m_state = 0;
        m_probesSent = 0;
    }
    else if (m_state == 0)
    {
        // Only from idle: arming again on each repeated zero window would keep pushing the probe
        // back.
        Arm();
        m_state = 1;
    }
}

void TcpZeroWindowMonitor::OnTimer(const boost::system::error_code& error)
{
    // A wait that expired just before it was cancelled may still arrive without an error; these
    // tests drop it after a stop or while the window is open.
    if (error || m_stopped || m_state != 1)
        return;
    // Firings that find no data count too. The count stays at its maximum, since signed overflow
    // is undefined.
    if (m_probesSent < std::numeric_limits<std::int32_t>::max())
        ++m_probesSent;
    if (m_sendWindow.GetQueuedEnd() > m_sendWindow.GetNextToSend())
    {
        m_dataSender.SendWindowProbe();
        Arm();
    }
    else
    {
        // No timer runs in this state; only queued data or an open window leaves it.
        m_state = 2;
    }
}

void TcpZeroWindowMonitor::OnDataQueuedImpl()
{
    if (m_stopped || m_state != 2)
        return;
    // The count isn't raised here because the firing that parked has already done so: if that was
    // the first, with a time-out of 1 s, the next probe follows after 2 s.
    m_dataSender.SendWindowProbe();
    Arm();
    m_state = 1;
}

void TcpZeroWindowMonitor::StopImpl()
{
    if (m_stopped)
        return;
    // Nothing clears this flag, so later advertisements, queued data and timer completions are all
    // ignored.
    m_stopped = true;
    IO::CancelTimerQuietly(*m_timer);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
