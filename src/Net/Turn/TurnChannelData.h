#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {

// The ChannelData message: a channel number (0x4000 to 0x7FFF), the length of the
// data that follows, the data, and over a stream padding to a multiple of 4.
struct TurnChannelData
{
    static constexpr std::size_t HeaderSize = 4;
    static constexpr std::uint16_t FirstChannelNumber = 0x4000;
    static constexpr std::uint16_t LastChannelNumber = 0x7FFF;
    // The largest datagram the client relays; larger ones are refused, not cut.
    static constexpr std::size_t MaxPayload = 60000;
    // A header and the most data its length field can announce.
    static constexpr std::size_t MaxMessageSize = HeaderSize + 65535;

    static bool IsChannelNumber(std::uint16_t number)
    {
        return number >= FirstChannelNumber && number <= LastChannelNumber;
    }

    // The bytes of padding after length data bytes: none over a datagram transport.
    static std::size_t PaddingOf(std::size_t length, bool stream)
    {
        return stream && length % 4 != 0 ? 4 - length % 4 : 0;
    }

    // Writes the header for number and length at out (HeaderSize bytes).
    static void WriteHeader(std::uint8_t* out, std::uint16_t number, std::uint16_t length)
    {
        out[0] = static_cast<std::uint8_t>(number >> 8);
        out[1] = static_cast<std::uint8_t>(number);
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
    }

    // Reads the header at data (HeaderSize bytes). The number is not checked here.
    static void ReadHeader(const std::uint8_t* data, std::uint16_t& number, std::uint16_t& length)
    {
        number = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        length = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    }

    // Reads a received datagram's header: false when it holds fewer than HeaderSize
    // bytes or fewer data bytes than its length announces (trailing bytes, padding,
    // are allowed). The number is not checked here.
    static bool ReadDatagram(const std::uint8_t* data, std::size_t size, std::uint16_t& number,
                             std::uint16_t& length)
    {
        if (size < HeaderSize)
            return false;
        ReadHeader(data, number, length);
        return HeaderSize + length <= size;
    }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
