#pragma once

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// For the pair and the candidate managers, which the context's parts reach in turn.
struct IceCheckContext;
typedef boost::shared_ptr<IceCheckContext> IceCheckContextPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
