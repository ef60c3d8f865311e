#pragma once

#include "Endpoint/Wire/EndpointAddress.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// The endpoint's own edge address: the configured type and id, with the instance the
// edge service gave the current connection (empty while there is none). Any thread;
// the caller may hold locks of any level but 0.
class IOurEndpointAddressManager : private boost::noncopyable
{
public:
    virtual ~IOurEndpointAddressManager() = default;
    virtual EndpointAddress GetOurAddress() = 0;
};

typedef boost::shared_ptr<IOurEndpointAddressManager> IOurEndpointAddressManagerPtr;

} // namespace Endpoint
} // namespace Tavrin
