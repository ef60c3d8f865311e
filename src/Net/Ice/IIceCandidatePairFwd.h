#pragma once

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// For the interfaces that a pair uses and that take a pair in turn.
class IIceCandidatePair;
typedef boost::shared_ptr<IIceCandidatePair> IIceCandidatePairPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
