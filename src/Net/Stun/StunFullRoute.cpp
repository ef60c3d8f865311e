/*
 * Ties a transport registration at the owner to the lifetime of this object. The owner is held
 * weakly, so a route does not keep it alive.
 */
#include "Net/Stun/StunFullRoute.h"

#include "Net/Stun/StunFailureCode.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunFullRoute::StunFullRoute(const IStunClientServerBasePtr& owner, const StunTransportId& transportId, StunRouteOptions options)
    : m_ioService(owner->GetIoService())
    , m_owner(owner)
    , m_transportId(transportId)
    , m_released(false)
{
    // If this throws, no destructor runs, so nothing is removed that was not added.
    owner->AddFullRoute(transportId, options);
}

StunFullRoute::~StunFullRoute()
{
    if (m_released)
        return;
    if (const IStunClientServerBasePtr owner = m_owner.lock())
        owner->RemoveFullRoute(m_transportId);
}

void StunFullRoute::Reclaim(const StunReclaimCompletion& handler)
{
    const bool wasReleased = m_released;
    // Set before the owner is called, so that neither the destructor nor a second Reclaim gives up
    // the same route again.
    m_released = true;
    const IStunClientServerBasePtr owner = m_owner.lock();
    if (owner && !wasReleased)
        return owner->ReclaimFullRoute(m_transportId, handler);
    // Nobody is left to give the transport back: the caller still hears the end once.
    boost::asio::post(m_ioService, [handler] { handler(make_error_code(StunFailureCode::NoTransport)); });
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
