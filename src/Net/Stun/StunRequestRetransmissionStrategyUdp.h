#pragma once

#include "Net/Stun/IStunRequestRetransmissionStrategy.h"
#include "Net/Stun/StunAddress.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>

namespace Tavrin {
namespace Net {
namespace Stun {

// Exponential back-off from a time-out estimated per remote IP address from the
// round trips of requests answered without a resend.
class StunRequestRetransmissionStrategyUdp : public IStunRequestRetransmissionStrategy
{
public:
    // The estimate of one remote address; forgotten after 600 s without a sample.
    class RemoteAddressInfo
    {
    public:
        explicit RemoteAddressInfo(Chrono::steady_clock::duration initialRto);

        void AddSample(Chrono::steady_clock::duration sample);
        Chrono::steady_clock::duration GetRetransmissionTimeout();

    private:
        Utility::HierarchicalMutex m_mutex;
        Chrono::steady_clock::duration m_initialRto;
        Chrono::steady_clock::duration m_rto;
        bool m_hasSample;
        double m_srtt;
        double m_rttvar;
        Chrono::steady_clock::time_point m_lastUpdate;
    };

    // Reads its settings from the configuration.
    StunRequestRetransmissionStrategyUdp();

    Chrono::steady_clock::duration GetInitialTimeout(const StunTransportId& transportId) override;
    void OnTransactionCompleted(const IStunRequestRetransmissionTrackerPtr& tracker) override;
    int ScheduleRetransmission(const IStunRequestRetransmissionTrackerPtr& tracker) override;

private:
    Chrono::steady_clock::duration GetRto(const StunTransportId& transportId);

    Utility::HierarchicalMutex m_mutex;
    std::map<StunAddress, boost::shared_ptr<RemoteAddressInfo>> m_remotes;
    Chrono::steady_clock::duration m_initialTimeout;
    std::int32_t m_retransmitCount;
    std::int32_t m_finalMultiplier;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
