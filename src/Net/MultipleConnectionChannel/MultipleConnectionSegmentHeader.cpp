/*
 * Turns a segment header into its fixed run of wire bytes and back, and words it for the log.
 * Encode and Decode mirror each other: both go through the same offsets with a pair of big-endian
 * helpers, so a change to the layout in one must be made in the other. Neither can check the
 * buffer's length, so the caller must supply at least Size bytes.
 */
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"

namespace Tavrin {
namespace Net {

namespace {

template <typename T>
void PutBigEndian(std::uint8_t* destination, T value)
{
    // Fills from the last byte back, lowest byte first: the 16-bit value 0x0102 puts 02 at index
    // 1, then 01 at index 0, whatever the host's byte order.
    for (std::size_t i = sizeof(T); i > 0; --i)
    {
        destination[i - 1] = static_cast<std::uint8_t>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
}

template <typename T>
T GetBigEndian(const std::uint8_t* source)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | source[i]);
    return value;
}

} // namespace

void MultipleConnectionSegmentHeader::Encode(std::uint8_t* destination) const
{
    PutBigEndian(destination, sequence);
    PutBigEndian(destination + 8, acknowledgement);
    PutBigEndian(destination + 16, length);
    PutBigEndian(destination + 20, timestamp);
    PutBigEndian(destination + 24, echo);
    destination[28] = flags;
    destination[29] = connections;
}

MultipleConnectionSegmentHeader MultipleConnectionSegmentHeader::Decode(const std::uint8_t* source)
{
    MultipleConnectionSegmentHeader header;
    header.sequence = GetBigEndian<std::uint64_t>(source);
    header.acknowledgement = GetBigEndian<std::uint64_t>(source + 8);
    header.length = GetBigEndian<std::uint32_t>(source + 16);
    header.timestamp = GetBigEndian<std::uint32_t>(source + 20);
    header.echo = GetBigEndian<std::uint32_t>(source + 24);
    header.flags = source[28];
    header.connections = source[29];
    return header;
}

std::string MultipleConnectionSegmentHeader::Describe() const
{
    std::string mask;
    // Connections 0x05 has bits 0 and 2 set and gives "0,2"; 0 leaves the mask empty.
    for (int n = 0; n < 8; ++n)
    {
        if ((connections & (1u << n)) == 0)
            continue;
        if (!mask.empty())
            mask += ",";
        mask += std::to_string(n);
    }
    return "S=" + std::to_string(sequence) + " A=" + std::to_string(acknowledgement) + " L=" + std::to_string(length) +
           " F=" + (HasFin() ? "FIN" : "") + " C=" + mask + " T=" + std::to_string(timestamp) +
           " E=" + std::to_string(echo);
}

} // namespace Net
} // namespace Tavrin
