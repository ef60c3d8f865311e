#include "Net/Stun/StunChannelApplicationData.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunChannelApplicationData::StunChannelApplicationData(const IStunClientServerBasePtr& owner,
                                                       const StunTransportId& transportId,
                                                       const StunHalfRoutePtr& route)
    : m_owner(owner)
    , m_halfRoute(route)
    , m_transportId(transportId)
{
    owner->AddApplicationDataRoute(m_transportId);
}

StunChannelApplicationData::StunChannelApplicationData(const IStunClientServerBasePtr& owner,
                                                       const StunTransportId& transportId,
                                                       const StunFullRoutePtr& route)
    : m_owner(owner)
    , m_fullRoute(route)
    , m_transportId(transportId)
{
    owner->AddApplicationDataRoute(m_transportId);
}

StunChannelApplicationData::~StunChannelApplicationData()
{
    if (const IStunClientServerBasePtr owner = m_owner.lock())
        owner->RemoveApplicationDataRoute(m_transportId);
    // The route goes after the application-data route, never before: releasing it is
    // what lets the STUN route and its transport go.
    m_transportId = StunTransportId();
    m_fullRoute.reset();
    m_halfRoute.reset();
    m_owner.reset();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
