#pragma once

#include "Net/Stun/IStunClientServerBase.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The scoped use of one transport by one STUN client or server: registered while it
// exists, unless it was released early (its transport reclaimed). Made with
// make_shared; the owner's I/O service outlives it.
class StunFullRoute : private boost::noncopyable
{
public:
    StunFullRoute(const IStunClientServerBasePtr& owner, const StunTransportId& transportId, StunRouteOptions options);
    ~StunFullRoute();

    const StunTransportId& GetTransportId() const { return m_transportId; }
    // The route is gone already (reclaimed): the destructor removes nothing.
    void Release() { m_released = true; }
    // Takes the transport back from the owner and releases the route. The handler runs
    // once, never inside this call: with the owner's reclaim, or with NoTransport
    // ("stun_failure") when the owner is gone or the route was released before.
    void Reclaim(const StunReclaimCompletion& handler);

private:
    IO::io_service& m_ioService;
    boost::weak_ptr<IStunClientServerBase> m_owner;
    StunTransportId m_transportId;
    bool m_released;
};

typedef boost::shared_ptr<StunFullRoute> StunFullRoutePtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
