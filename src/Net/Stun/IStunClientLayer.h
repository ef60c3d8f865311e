#pragma once

#include "Net/Stun/IStunClientLowerLayer.h"
#include "Net/Stun/IStunClientUpperLayer.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// A member between the engine and the transaction manager: a call it does not act on
// goes on to the neighbour with the same arguments.
class IStunClientLayer : public IStunClientUpperLayer, public IStunClientLowerLayer
{
};

typedef boost::shared_ptr<IStunClientLayer> IStunClientLayerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
