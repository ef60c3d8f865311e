#pragma once

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The ICE transport manager, which registers the STUN transports to the local
// candidates that own them. Candidates, pairs and checks only pass it on, to the
// candidate managers that map a pair's transport id to the live one.
class IIceTransportManager;
typedef boost::shared_ptr<IIceTransportManager> IIceTransportManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
