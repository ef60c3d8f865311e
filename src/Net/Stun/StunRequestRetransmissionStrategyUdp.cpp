/*
 * Paces the resends of a request by a retransmission time-out kept per remote address. A completed
 * request that was never resent feeds its round trip into that address's estimate, and the next
 * initial time-out or resend for the address reads it back. An address without an estimate uses
 * the configured initial time-out. The map has one mutex and each estimate its own, taken in that
 * order when both are held.
 */
#include "Net/Stun/StunRequestRetransmissionStrategyUdp.h"

#include "IO/RuntimeClock.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

typedef Chrono::steady_clock::duration Duration;

Duration Milliseconds(double milliseconds)
{
    return boost::chrono::duration_cast<Duration>(
        boost::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
}

// Doubling stops short of the range of the 32-bit value it is formed in.
std::int64_t PowerOfTwo(std::uint32_t n)
{
    return std::int64_t(1) << std::min<std::uint32_t>(n, 30);
}

} // namespace

StunRequestRetransmissionStrategyUdp::RemoteAddressInfo::RemoteAddressInfo(Duration initialRto)
    : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(0))
    , m_initialRto(initialRto)
    , m_rto(initialRto)
    , m_hasSample(false)
    , m_srtt(0)
    , m_rttvar(0)
    , m_lastUpdate(IO::RuntimeClock::now())
{
}

void StunRequestRetransmissionStrategyUdp::RemoteAddressInfo::AddSample(Duration sample)
{
    Threading::ScopedLock lock(m_mutex);
    // Samples below 1 ms, even negative ones, count as 1 ms.
    const double r = sample < boost::chrono::milliseconds(1)
                         ? 1.0
                         : boost::chrono::duration<double, boost::milli>(sample).count();
    // The first sample sets the state directly, with half of it as the deviation: 100 ms gives 100
    // and 50, so a time-out of 100 + 4 * 50 = 300 ms.
    if (!m_hasSample)
    {
        m_hasSample = true;
        m_srtt = r;
        m_rttvar = r / 2;
    }
    else
    {
        // The deviation must be updated before the mean, since it measures the sample against the
        // old mean. After 100 ms, a sample of 60 gives 37.5 + 10 = 47.5, then a mean of 95 and a
        // time-out of 285 ms.
        m_rttvar = 0.75 * m_rttvar + 0.25 * std::fabs(m_srtt - r);
        m_srtt = 0.875 * m_srtt + 0.125 * r;
    }
    m_rto = Milliseconds(m_srtt + std::max(4 * m_rttvar, 1.0));
    m_lastUpdate = IO::RuntimeClock::now();
}

Duration StunRequestRetransmissionStrategyUdp::RemoteAddressInfo::GetRetransmissionTimeout()
{
    Threading::ScopedLock lock(m_mutex);
    const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
    // Clearing m_hasSample makes the next sample start the estimate afresh instead of blending
    // with stale values.
    if (now - m_lastUpdate >= boost::chrono::seconds(600))
    {
        m_rto = m_initialRto;
        m_hasSample = false;
        m_lastUpdate = now;
    }
    return m_rto;
}

StunRequestRetransmissionStrategyUdp::StunRequestRetransmissionStrategyUdp()
    : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(1))
{
    Utility::ConfigurationManager* configuration = Utility::ConfigurationManager::Instance();
    const double timeout = configuration->InternalGet<double>("Tavrin.Library.Net.Stun.UdpTimeout", 0.5);
    // The setting is in seconds, held between 0.5 and 60, and becomes milliseconds.
    m_initialTimeout = Milliseconds(std::min(std::max(timeout, 0.5), 60.0) * 1000);
    m_retransmitCount = std::max(configuration->InternalGet<int>("Tavrin.Library.Net.Stun.UdpRetransmitCount", 7), 1);
    m_finalMultiplier =
        std::max(configuration->InternalGet<int>("Tavrin.Library.Net.Stun.UdpRetransmitFinalMultiplier", 16), 1);
}

Duration StunRequestRetransmissionStrategyUdp::GetRto(const StunTransportId& transportId)
{
    // The map lock is still held while the entry takes its own, which fits their lock levels of 1
    // and 0.
    Threading::ScopedLock lock(m_mutex);
    const auto it = m_remotes.find(transportId.remote.GetAddress());
    return it == m_remotes.end() ? m_initialTimeout : it->second->GetRetransmissionTimeout();
}

Duration StunRequestRetransmissionStrategyUdp::GetInitialTimeout(const StunTransportId& transportId)
{
    return GetRto(transportId);
}

int StunRequestRetransmissionStrategyUdp::ScheduleRetransmission(const IStunRequestRetransmissionTrackerPtr& tracker)
{
    // With the defaults and a steady 500 ms, the waits are 0.5 s at first, then 1, 2, 4, 8 and 16
    // s for n = 1 to 5. At n = 6 the final multiplier 16 gives 8 s, and n = 7 gives up, 39.5 s in
    // all.
    const std::uint32_t n = tracker->IncrementAttemptCount();
    if (n >= static_cast<std::uint32_t>(m_retransmitCount))
        return GiveUp;
    const Duration rto = GetRto(tracker->GetTransportId());
    const std::int64_t multiplier =
        n == static_cast<std::uint32_t>(m_retransmitCount - 1) ? m_finalMultiplier : PowerOfTwo(n);
    // A caller-paced request has no timer: the caller keeps its own schedule.
    if (const IO::IManagedTimerPtr timer = tracker->GetTimer())
        timer->ExpiresFromNow(rto * multiplier);
    return Resend;
}

void StunRequestRetransmissionStrategyUdp::OnTransactionCompleted(const IStunRequestRetransmissionTrackerPtr& tracker)
{
    // Which send a response answers is unknown once the request went twice.
    if (tracker->GetAttemptCount() > 0)
        return;
    const Duration sample = IO::RuntimeClock::now() - tracker->GetStartTime();
    boost::shared_ptr<RemoteAddressInfo> info;
    {
        // Only the lookup needs the map lock. The shared pointer keeps the entry valid for
        // AddSample after the lock is released.
        Threading::ScopedLock lock(m_mutex);
        boost::shared_ptr<RemoteAddressInfo>& entry = m_remotes[tracker->GetTransportId().remote.GetAddress()];
        if (!entry)
            entry = boost::make_shared<RemoteAddressInfo>(m_initialTimeout);
        info = entry;
    }
    info->AddSample(sample);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
