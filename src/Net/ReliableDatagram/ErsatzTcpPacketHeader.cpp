/*
 * Copies the fixed header to and from raw bytes, and packs and unpacks its control word with
 * masks. The big-endian field types do the byte swapping, so all masks and shifts here apply to
 * host-order values. The getters report whatever the word says, so a received header needs
 * Validate before its length or block count is relied on.
 */
#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

const std::uint32_t LengthMask = 0x0000000F;
const std::uint32_t Syn = 1u << 8;
const std::uint32_t Fin = 1u << 9;
const std::uint32_t Rst = 1u << 10;
const std::uint32_t Ping = 1u << 11;
const std::uint32_t Pong = 1u << 12;
const unsigned BlockCountShift = 16;
const std::uint32_t BlockCountMask = 3u << BlockCountShift;
const unsigned ReservedShift = 4;
// Bits 4-7, 13-15 and 18-31.
const std::uint32_t ReservedMask = 0xFFFCE0F0;

} // namespace

ErsatzTcpPacketHeader ErsatzTcpPacketHeader::ReadFrom(const std::uint8_t* data)
{
    ErsatzTcpPacketHeader header;
    // A copy asks no alignment of data and leaves the header independent of the buffer.
    std::memcpy(&header, data, sizeof header);
    return header;
}

void ErsatzTcpPacketHeader::WriteTo(std::uint8_t* data) const
{
    std::memcpy(data, this, sizeof *this);
}

void ErsatzTcpPacketHeader::SetControlWord(std::uint32_t reserved, bool syn, bool fin, bool rst, bool ping,
                                           bool pong, std::size_t blockCount)
{
    // Three blocks give 56 / 4 = 14, which still fits the four bits. A SYN with one block makes
    // the word 0x0001010A: length 40 / 4 = 10, flag bit 8, count 1.
    std::uint32_t word = static_cast<std::uint32_t>(GetHeaderLength(blockCount) / 4) & LengthMask;
    word |= (reserved & 0xF) << ReservedShift;
    word |= (syn ? Syn : 0) | (fin ? Fin : 0) | (rst ? Rst : 0) | (ping ? Ping : 0) | (pong ? Pong : 0);
    word |= (static_cast<std::uint32_t>(blockCount) << BlockCountShift) & BlockCountMask;
    controlWord = word;
}

std::size_t ErsatzTcpPacketHeader::GetHeaderLength() const
{
    return (controlWord.value() & LengthMask) * 4;
}

std::size_t ErsatzTcpPacketHeader::GetSackCount() const
{
    return (controlWord.value() & BlockCountMask) >> BlockCountShift;
}

bool ErsatzTcpPacketHeader::IsSyn() const { return (controlWord.value() & Syn) != 0; }
bool ErsatzTcpPacketHeader::IsFin() const { return (controlWord.value() & Fin) != 0; }
bool ErsatzTcpPacketHeader::IsRst() const { return (controlWord.value() & Rst) != 0; }
bool ErsatzTcpPacketHeader::IsPing() const { return (controlWord.value() & Ping) != 0; }
bool ErsatzTcpPacketHeader::IsPong() const { return (controlWord.value() & Pong) != 0; }

bool ErsatzTcpPacketHeader::Validate() const
{
    const std::uint32_t word = controlWord.value();
    if ((word & ReservedMask) != 0)
        return false;
    const std::size_t blockCount = GetSackCount();
    // Compares the length field with the length computed from the count: two blocks demand a field
    // of 12. This also refuses any length below 32.
    if (GetHeaderLength() != GetHeaderLength(blockCount))
        return false;
    // RST, PING and PONG each stand alone: no other flag, no blocks.
    for (const std::uint32_t alone : {Rst, Ping, Pong})
    {
        // All five flags are masked together, so PING with FIN fails, as does RST with a block.
        if ((word & alone) != 0 && ((word & (Syn | Fin | Rst | Ping | Pong)) != alone || blockCount != 0))
            return false;
    }
    return true;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
