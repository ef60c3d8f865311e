#pragma once

#include "Net/Ice/IceLocalAddress.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The local addresses an agent may offer, read from the system once, ordered and
// given their local preferences. No lock: DiscoverInterfaces runs in the agent's
// Start before any gatherer reads the list, which does not change afterwards.
class IIceNetworkInterfaceManager : private boost::noncopyable
{
public:
    virtual ~IIceNetworkInterfaceManager() = default;

    // True once a DiscoverInterfaces call has completed.
    virtual bool IsDiscovered() const = 0;
    // A copy of the list, in list order.
    virtual std::vector<IceLocalAddress> GetInterfaces() const = 0;
    // Builds the list; an exception of the system's interface query leaves the list
    // as it was and the manager undiscovered.
    virtual void DiscoverInterfaces() = 0;
};

typedef boost::shared_ptr<IIceNetworkInterfaceManager> IIceNetworkInterfaceManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
