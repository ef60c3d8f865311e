#pragma once

#include <boost/endian/buffers.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The 32 fixed bytes at the start of every packet, as they lie on the wire (every
// field big-endian, no padding), so that a header is read and written with one copy.
// The selective-acknowledgement blocks follow it, then the payload.
//
// Control word, bit 0 least significant: bits 0-3 the header length / 4, bits 8-12
// the flags SYN, FIN, RST, PING and PONG, bits 16-17 the block count; all other bits
// are reserved and zero.
struct ErsatzTcpPacketHeader
{
    static constexpr std::size_t MinimumHeaderLength = 32;
    static constexpr std::size_t MaximumHeaderLength = 56;
    static constexpr std::size_t MaximumBlockCount = 3;
    static constexpr std::size_t BlockLength = 8;

    // 32 + 8 blockCount: the header length with that many blocks, which is also the
    // offset of block number blockCount.
    static constexpr std::size_t GetHeaderLength(std::size_t blockCount)
    {
        return MinimumHeaderLength + BlockLength * blockCount;
    }

    // The header of the bytes at data, of which there must be MinimumHeaderLength.
    static ErsatzTcpPacketHeader ReadFrom(const std::uint8_t* data);
    // Writes the MinimumHeaderLength bytes of the header at data.
    void WriteTo(std::uint8_t* data) const;

    // Writes the whole control word: the header length for blockCount blocks, the
    // reserved bits 4-7 from reserved (the packet sender passes 0), the flags and the
    // block count.
    void SetControlWord(std::uint32_t reserved, bool syn, bool fin, bool rst, bool ping, bool pong,
                        std::size_t blockCount);

    // The length field (low four bits of byte 31) times 4, as the wire says.
    std::size_t GetHeaderLength() const;
    std::size_t GetSackCount() const;
    bool IsSyn() const;
    bool IsFin() const;
    bool IsRst() const;
    bool IsPing() const;
    bool IsPong() const;

    // Whether the control word is one that a peer may send: reserved bits zero, a
    // length field that matches the block count, RST, PING and PONG each alone and
    // without blocks (SYN and FIN may go together and with blocks).
    bool Validate() const;

    boost::endian::big_uint64_buf_t sequenceNumber;
    boost::endian::big_uint64_buf_t acknowledgementNumber;
    boost::endian::big_uint32_buf_t window;
    boost::endian::big_uint32_buf_t timestampValue;
    boost::endian::big_uint32_buf_t timestampEchoReply;
    boost::endian::big_uint32_buf_t controlWord;
};

static_assert(sizeof(ErsatzTcpPacketHeader) == ErsatzTcpPacketHeader::MinimumHeaderLength,
              "the header structure is the wire's 32 bytes");

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
