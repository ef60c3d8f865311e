#pragma once

#include "Net/WebSocket/WebSocketUri.h"

#include <string>

namespace Tavrin {
namespace Endpoint {

// The path of every edge channel URI: "/tavrin/edge/channel".
const std::string& EdgeChannelPath();
// The path of the edge relay WebSocket: "/tavrin/edge/relay".
const std::string& EdgeRelayPath();

// The relay URI that goes with an edge channel URI: its host, port and secure flag,
// the relay path and no query.
Net::WebSocketUri MakeEdgeRelayUri(const Net::WebSocketUri& channelUri);

} // namespace Endpoint
} // namespace Tavrin
