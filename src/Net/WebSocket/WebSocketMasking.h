#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {

// out[i] = in[i] XOR key[(phase + i) mod 4] for i from 0 to size - 1: the masking of
// WebSocket payloads, where phase is the payload offset of in[0]. Works a machine
// word at a time; out may be the very range of in.
void MaskWebSocketPayload(std::uint8_t* out, const std::uint8_t* in, std::size_t size, const std::uint8_t key[4],
                          std::size_t phase);

} // namespace Net
} // namespace Tavrin
