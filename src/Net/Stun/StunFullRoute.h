#pragma once

#include "Net/Stun/IStunClientServerBase.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The scoped use of one transport by one STUN client or server: registered while it
// exists, unless it was released early (its transport reclaimed).
class StunFullRoute : private boost::noncopyable
{
public:
    StunFullRoute(const IStunClientServerBasePtr& owner, const StunTransportId& transportId, std::uint16_t routeTag);
    ~StunFullRoute();

    const StunTransportId& GetTransportId() const { return m_transportId; }
    // The route is gone already (reclaimed): the destructor removes nothing.
    void Release() { m_released = true; }

private:
    boost::weak_ptr<IStunClientServerBase> m_owner;
    StunTransportId m_transportId;
    bool m_released;
};

typedef boost::shared_ptr<StunFullRoute> StunFullRoutePtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
