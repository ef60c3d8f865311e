#pragma once

#include "Endpoint/Wire/EndpointNetworkConfiguration.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/Dispatch/IOurEndpointAddressManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Endpoint {

// Follows the connection events: a connected event's address becomes ours, a
// disconnect drops the instance again.
class OurEndpointAddressManager : public IOurEndpointAddressManager,
                                  public boost::enable_shared_from_this<OurEndpointAddressManager>
{
public:
    // Subscribes to the mediator's connected and disconnected events, tracking the
    // manager weakly.
    static boost::shared_ptr<OurEndpointAddressManager> Create(const IEndpointEventMediatorPtr& mediator,
                                                               const EndpointNetworkConfiguration& configuration);
    ~OurEndpointAddressManager() override;

    EndpointAddress GetOurAddress() override;

    void OnConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri);
    void OnDisconnected();

private:
    explicit OurEndpointAddressManager(const EndpointNetworkConfiguration& configuration);

    Utility::HierarchicalMutex m_mutex;
    EndpointAddress m_address;
};

} // namespace Endpoint
} // namespace Tavrin
