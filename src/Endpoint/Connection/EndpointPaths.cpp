/*
 * Holds the fixed edge paths and derives the relay URI from a channel URI. Each path is a local
 * static, built once on first use, so the returned references stay valid afterwards.
 */
#include "Endpoint/Connection/EndpointPaths.h"

namespace Tavrin {
namespace Endpoint {

const std::string& EdgeChannelPath()
{
    static const std::string path("/tavrin/edge/channel");
    return path;
}

const std::string& EdgeRelayPath()
{
    static const std::string path("/tavrin/edge/relay");
    return path;
}

Net::WebSocketUri MakeEdgeRelayUri(const Net::WebSocketUri& channelUri)
{
    return Net::WebSocketUri(channelUri.GetHost(), EdgeRelayPath(), std::string(), channelUri.GetPort(),
                             channelUri.IsSecure());
}

} // namespace Endpoint
} // namespace Tavrin
