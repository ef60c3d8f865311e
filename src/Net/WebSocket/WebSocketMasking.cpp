#include "Net/WebSocket/WebSocketMasking.h"

#include <cstring>

namespace Tavrin {
namespace Net {

void MaskWebSocketPayload(std::uint8_t* out, const std::uint8_t* in, std::size_t size, const std::uint8_t key[4],
                          std::size_t phase)
{
    std::uint8_t rotated[8];
    for (std::size_t j = 0; j < sizeof rotated; ++j)
        rotated[j] = key[(phase + j) & 3];
    std::uint64_t word;
    std::memcpy(&word, rotated, sizeof word);

    // memcpy keeps the word loads and stores free of alignment and aliasing
    // assumptions; the compiler turns them into plain unaligned moves.
    std::size_t i = 0;
    for (; i + 4 * sizeof word <= size; i += 4 * sizeof word)
    {
        std::uint64_t block[4];
        std::memcpy(block, in + i, sizeof block);
        block[0] ^= word;
        block[1] ^= word;
        block[2] ^= word;
        block[3] ^= word;
        std::memcpy(out + i, block, sizeof block);
    }
    for (; i + sizeof word <= size; i += sizeof word)
    {
        std::uint64_t value;
        std::memcpy(&value, in + i, sizeof value);
        value ^= word;
        std::memcpy(out + i, &value, sizeof value);
    }
    // i is a multiple of 8 here, so the key phase of the tail is that of the start.
    for (; i < size; ++i)
        out[i] = in[i] ^ rotated[i & 7];
}

} // namespace Net
} // namespace Tavrin
