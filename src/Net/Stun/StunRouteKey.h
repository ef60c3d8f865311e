#pragma once

#include "Net/Stun/StunEndPoint.h"

#include <boost/optional/optional.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The key of a route on a transport: an endpoint names one remote peer, the empty
// key any remote. The empty key orders first, then endpoints in their own order.
typedef boost::optional<StunEndPoint> StunRouteKey;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
