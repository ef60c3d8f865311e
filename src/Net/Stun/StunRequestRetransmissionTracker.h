/*
 * Holds what a retransmission strategy needs to know about one request: where it went, when it
 * started, its timer and how often it was resent. All but the count is fixed at construction.
 */
#pragma once

#include "Net/Stun/IStunRequestRetransmissionTracker.h"

#include <atomic>

namespace Tavrin {
namespace Net {
namespace Stun {

// Starts its clock when made; the attempt count is read and counted on different threads.
class StunRequestRetransmissionTracker : public IStunRequestRetransmissionTracker
{
public:
    StunRequestRetransmissionTracker(const StunTransportId& transportId, const IStunMessagePtr& request,
                                     const IO::IManagedTimerPtr& timer);

    const StunTransportId& GetTransportId() const override { return m_transportId; }
    IStunMessagePtr GetRequest() const override { return m_request; }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    IO::IManagedTimerPtr GetTimer() const override { return m_timer; }
    // Zero means that no resend was counted, which is when the UDP strategy accepts the round trip
    // as a sample.
    std::uint32_t GetAttemptCount() const override { return m_attemptCount.load(); }
    // Returns the new value, so the first call gives 1.
    std::uint32_t IncrementAttemptCount() override { return ++m_attemptCount; }

private:
    StunTransportId m_transportId;
    IStunMessagePtr m_request;
    // May be null for a request whose caller does the pacing.
    IO::IManagedTimerPtr m_timer;
    Chrono::steady_clock::time_point m_startTime;
    std::atomic<std::uint32_t> m_attemptCount;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
