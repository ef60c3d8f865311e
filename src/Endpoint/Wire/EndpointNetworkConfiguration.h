#pragma once

#include "Endpoint/Wire/EndpointAddressType.h"
#include "Net/WebSocket/WebSocketUri.h"

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {

// The endpoint's network configuration, built by the application.
struct EndpointNetworkConfiguration
{
    EndpointAddressType type;
    std::string id;
    std::string agentInstance;
    // In the order tried.
    std::vector<Net::WebSocketUri> edgeUris;
    bool discoverProxy;
};

} // namespace Endpoint
} // namespace Tavrin
