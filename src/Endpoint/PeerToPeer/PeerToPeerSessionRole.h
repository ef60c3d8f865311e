#pragma once

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

enum class PeerToPeerSessionRole : std::int32_t
{
    Initiator = 1,
    Responder = 2,
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
