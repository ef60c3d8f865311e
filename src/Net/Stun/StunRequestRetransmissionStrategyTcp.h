#pragma once

#include "Net/Stun/IStunRequestRetransmissionStrategy.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// A reliable transport: sent once, given up after one fixed time-out.
class StunRequestRetransmissionStrategyTcp : public IStunRequestRetransmissionStrategy
{
public:
    // Reads its time-out from the configuration.
    StunRequestRetransmissionStrategyTcp();

    Chrono::steady_clock::duration GetInitialTimeout(const StunTransportId& transportId) override;
    void OnTransactionCompleted(const IStunRequestRetransmissionTrackerPtr&) override {}
    int ScheduleRetransmission(const IStunRequestRetransmissionTrackerPtr&) override { return GiveUp; }

private:
    std::int64_t m_timeoutMilliseconds;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
