#pragma once

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {

// Why setting a TCP relay up failed. There is no value 2.
enum class TcpRelayError : std::int32_t
{
    // Opening, binding or listening on the listening socket failed.
    ListenFailed = 0,
    // Accepting the local connection or setting its TCP_NODELAY failed, or no
    // connection (of the expected owner) was accepted within 30 s of Listen.
    AcceptFailed = 1,
    // The peer-to-peer session failed to connect, other than by PeerOffline.
    SessionConnectFailed = 3,
    // The peer-to-peer session failed with the termination reason PeerOffline.
    SessionPeerOffline = 4,
};

} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
