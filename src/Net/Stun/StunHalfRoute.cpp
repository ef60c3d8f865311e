/*
 * Registers a local endpoint at the owner on construction and removes it on destruction, unless
 * the route was released or the owner is already gone.
 */
#include "Net/Stun/StunHalfRoute.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunHalfRoute::StunHalfRoute(const IStunClientServerBasePtr& owner, const StunEndPoint& local, StunRouteOptions options)
    : m_owner(owner)
    , m_local(local)
    , m_released(false)
{
    owner->AddHalfRoute(local, options);
}

StunHalfRoute::~StunHalfRoute()
{
    if (m_released)
        return;
    if (const IStunClientServerBasePtr owner = m_owner.lock())
        owner->RemoveHalfRoute(m_local);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
