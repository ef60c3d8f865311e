#pragma once

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Initiating: the initiator has sent its initiate request, the responder has accepted
// one. Established: the initiator has accepted the result, the responder has sent it.
enum class PeerToPeerSessionState : std::int32_t
{
    Idle = 0,
    Initiating = 1,
    Established = 2,
    Terminated = 3,
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
