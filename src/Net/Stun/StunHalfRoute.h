#pragma once

#include "Net/Stun/IStunClientServerBase.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The scoped use of one local UDP endpoint with any remote by one STUN client or server: registered while it
// exists, unless it was released early (its transport reclaimed).
class StunHalfRoute : private boost::noncopyable
{
public:
    StunHalfRoute(const IStunClientServerBasePtr& owner, const StunEndPoint& local, StunRouteOptions options);
    ~StunHalfRoute();

    const StunEndPoint& GetLocal() const { return m_local; }
    // The route is gone already (reclaimed): the destructor removes nothing.
    void Release() { m_released = true; }

private:
    boost::weak_ptr<IStunClientServerBase> m_owner;
    StunEndPoint m_local;
    bool m_released;
};

typedef boost::shared_ptr<StunHalfRoute> StunHalfRoutePtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
