#pragma once

// The 30-byte header in front of every segment of the multiple-connection channel,
// all integers big-endian:
//
//   offset  width  field            log key
//    0       8     sequence         "S="   first payload byte's sequence number
//    8       8     acknowledgement  "A="   every peer byte below it has arrived
//   16       4     length           "L="   payload bytes that follow the header
//   20       4     timestamp        "T="   sender's milliseconds since creation + 1
//   24       4     echo             "E="   highest timestamp the sender has received
//   28       1     flags            "F="   bit 0: the payload ends with the FIN byte
//   29       1     connections      "C="   bit n: the sender has connection n
//
// A plain value: encoding and decoding never fail; what a decoded header means is
// for its receiver to check.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

class MultipleConnectionSegmentHeader
{
public:
    static constexpr std::size_t Size = 30;
    static constexpr std::uint8_t FinFlag = 0x01;

    MultipleConnectionSegmentHeader() = default;

    // Writes the Size bytes of the header at destination.
    void Encode(std::uint8_t* destination) const;
    // The header held by the Size bytes at source.
    static MultipleConnectionSegmentHeader Decode(const std::uint8_t* source);

    bool HasFin() const { return (flags & FinFlag) != 0; }

    // The fields with their log keys, after a direction and connection number:
    // "S=1 A=2 L=3 F=FIN C=0,1 T=4 E=5" (F= stays empty without the FIN flag).
    std::string Describe() const;

    std::uint64_t sequence = 0;
    std::uint64_t acknowledgement = 0;
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t echo = 0;
    std::uint8_t flags = 0;
    std::uint8_t connections = 0;
};

} // namespace Net
} // namespace Tavrin
