#pragma once

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {

// What a TCP relay session tells its owner.
enum class TcpRelayEvent : std::int32_t
{
    // Without an error: relaying has started. With one: setting the relay up failed.
    Connect = 0,
    // Relaying had started and has now ended.
    Disconnect = 1,
};

} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
