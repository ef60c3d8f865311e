#pragma once

#include "Net/Stun/IStunServerLowerLayer.h"
#include "Net/Stun/IStunServerUpperLayer.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// A layer between the server transaction manager and the server: it checks what goes
// up and completes what goes down. It holds its neighbours weakly and does nothing
// when the one it needs is gone.
class IStunServerLayer : public IStunServerUpperLayer, public IStunServerLowerLayer
{
};

typedef boost::shared_ptr<IStunServerLayer> IStunServerLayerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
