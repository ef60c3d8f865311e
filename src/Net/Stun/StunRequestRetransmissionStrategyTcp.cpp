/*
 * Gives each request one configured time-out, read once at construction, whatever its transport
 * id.
 */
#include "Net/Stun/StunRequestRetransmissionStrategyTcp.h"

#include "Utility/Configuration/ConfigurationManager.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Stun {

StunRequestRetransmissionStrategyTcp::StunRequestRetransmissionStrategyTcp()
{
    const double timeout =
        Utility::ConfigurationManager::Instance()->InternalGet<double>("Tavrin.Library.Net.Stun.TcpTimeout", 39.5);
    // The setting is in seconds and is held between 1 and 39.5: 0.2 becomes 1000 ms and 60 becomes
    // 39500 ms.
    m_timeoutMilliseconds = static_cast<std::int64_t>(std::min(std::max(timeout, 1.0), 39.5) * 1000);
}

Chrono::steady_clock::duration StunRequestRetransmissionStrategyTcp::GetInitialTimeout(const StunTransportId&)
{
    return boost::chrono::milliseconds(m_timeoutMilliseconds);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
