#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// How far a transport failure reaches.
enum class StunTransportErrorScope : std::int32_t
{
    Message = 0,   // only this message; the transport and its routes are fine
    Transport = 1, // the transport is broken; every route on it fails
    Remote = 2,    // one remote refused or reset; only its routes fail
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
