#pragma once

#include "Net/Stun/IStunClientServerBase.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Application data of one transport routed to its reader for as long as this exists.
// The route it holds keeps the STUN route, and with it the transport, registered.
class StunChannelApplicationData : private boost::noncopyable
{
public:
    StunChannelApplicationData(const IStunClientServerBasePtr& owner, const StunTransportId& transportId,
                               const StunHalfRoutePtr& route);
    StunChannelApplicationData(const IStunClientServerBasePtr& owner, const StunTransportId& transportId,
                               const StunFullRoutePtr& route);
    ~StunChannelApplicationData();

    StunTransportId GetTransportId() const { return m_transportId; }

private:
    boost::weak_ptr<IStunClientServerBase> m_owner;
    StunHalfRoutePtr m_halfRoute;
    StunFullRoutePtr m_fullRoute;
    StunTransportId m_transportId;
};

typedef boost::shared_ptr<StunChannelApplicationData> StunChannelApplicationDataPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
