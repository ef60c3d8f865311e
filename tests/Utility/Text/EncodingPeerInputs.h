#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Testing {

// The inputs every encoding is checked on against its outside program: empty, every
// length of a final group, all 256 byte values, and 1 MiB of seeded random bytes.
inline std::vector<std::pair<std::string, std::string>> EncodingPeerInputs()
{
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""}, {"1 byte", "\xFB"}, {"2 bytes", "\xFB\xFF"}, {"3 bytes", "abc"},
        {"4 bytes", std::string("\0\0\0\xFF", 4)}, {"5 bytes", "\x01\x23\x45\x67\x89"}};
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    inputs.emplace_back("binary", all);
    std::string large(1u << 20, '\0');
    std::uint32_t state = 0x12345678;
    for (char& c : large)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    inputs.emplace_back("1 MiB", large);
    return inputs;
}

} // namespace Testing
} // namespace Tavrin
