#include "Net/Stun/StunFullRoute.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunFullRoute::StunFullRoute(const IStunClientServerBasePtr& owner, const StunTransportId& transportId, std::uint16_t routeTag)
    : m_owner(owner)
    , m_transportId(transportId)
    , m_released(false)
{
    owner->AddFullRoute(transportId, routeTag);
}

StunFullRoute::~StunFullRoute()
{
    if (m_released)
        return;
    if (const IStunClientServerBasePtr owner = m_owner.lock())
        owner->RemoveFullRoute(m_transportId);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
