#pragma once

#include "Net/Ice/IceRemoteServerEndPoint.h"

#include <boost/function.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The servers a gatherer may use, in the order they are tried.
typedef boost::function<void(const std::vector<IceRemoteServerEndPointPtr>&)> IceRemoteServersCallback;

// Asks for the server list; the callback may run later, on any I/O thread, or never
// (when whoever answers is gone).
typedef boost::function<void(const IceRemoteServersCallback&)> IceRemoteServersLocator;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
