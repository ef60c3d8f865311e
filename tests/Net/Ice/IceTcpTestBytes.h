#pragma once

// Byte strings for the ICE-TCP tests, the benchmark and the fuzz seeds: STUN
// messages of a chosen size that carry a correct FINGERPRINT, written out here
// with a CRC-32 of our own so that they do not depend on the STUN library's.

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

inline std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes)
    {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void AppendUInt16(std::string& bytes, std::size_t value)
{
    bytes += static_cast<char>(value >> 8 & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

// A Binding request of exactly size bytes (28, or a multiple of 4 from 32 up to
// 65,532) with a fixed transaction id: a SOFTWARE attribute that fills the room,
// then FINGERPRINT.
inline std::string FingerprintedStun(std::size_t size, char filler = 's')
{
    std::string bytes;
    AppendUInt16(bytes, 0x0001);
    AppendUInt16(bytes, size - 20);
    bytes += std::string("\x21\x12\xA4\x42", 4);
    bytes += "ICETCPTESTID";
    if (size > 28)
    {
        AppendUInt16(bytes, 0x8022);
        AppendUInt16(bytes, size - 32);
        bytes += std::string(size - 32, filler);
    }
    // The CRC covers the message up to the FINGERPRINT attribute, with a header
    // length that already counts it.
    const std::uint32_t fingerprint = Crc32(bytes) ^ 0x5354554E;
    AppendUInt16(bytes, 0x8028);
    AppendUInt16(bytes, 4);
    AppendUInt16(bytes, fingerprint >> 16);
    AppendUInt16(bytes, fingerprint & 0xFFFF);
    return bytes;
}

// Application data that never passes for STUN (its first byte is above 63).
inline std::string PlainData(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(0x80 | (i * 7 & 0x7F));
    return bytes;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
