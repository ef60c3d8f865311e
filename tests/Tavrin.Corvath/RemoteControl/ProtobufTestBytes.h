#pragma once

// Protobuf encodings written by hand, byte by byte, for the parser tests: what the
// generated writers never produce (a varint that runs past the end, a field with
// the wrong wire type, a value written twice) is what the tests need.

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Testing {

inline std::string Varint(std::uint64_t value)
{
    std::string bytes;
    do
    {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (value != 0);
    return bytes;
}

inline std::string Tag(int field, int wireType)
{
    return Varint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wireType));
}

inline std::string VarintField(int field, std::uint64_t value)
{
    return Tag(field, 0) + Varint(value);
}

inline std::string StringField(int field, const std::string& text)
{
    return Tag(field, 2) + Varint(text.size()) + text;
}

} // namespace Testing
} // namespace Tavrin
