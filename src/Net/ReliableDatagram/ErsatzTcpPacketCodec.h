#pragma once

#include "IO/Chrono.h"
#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

struct ErsatzTcpPacketHeader;

// The packet format on the wire: decoding what a peer sent, encoding what we send,
// and the Debug line that describes each packet.
//
// Timestamps count whole milliseconds from the stream's time origin, plus 1, so that
// 0 can mean "none": a sent packet's timestamp goes out as its TSVal, and the TSEcr a
// peer echoes comes back as a time point on our own clock.
class ErsatzTcpPacketCodec
{
public:
    // Decodes the first length bytes of datagram (the whole read buffer, which the
    // packet's view then shows) into packet, reusing the capacity of its block list.
    // A datagram that fails a check is dropped: false, with one Error line (the log
    // prefix and the reason) in the category when it is enabled. A decoded packet is
    // described in a Debug line ("Recv Seq=..."). Reads nothing past length bytes and
    // throws nothing for any bytes; length above datagram.size is the caller's
    // mistake (RuntimeException).
    static bool Decode(const Utility::ConstBufferDescriptor& datagram, std::size_t length,
                       const Chrono::steady_clock::time_point& timeOrigin, const std::string& logPrefix,
                       ErsatzTcpPacket& packet);

    // Writes the header of packet and its blocks, each encoded relative to sackBase
    // (the acknowledgement number whenever there are blocks), at the start of
    // destination, and returns the header. The payload goes behind the header's
    // length; its bytes are the caller's to copy. More than three blocks, or a
    // destination shorter than the header, is the caller's mistake (RuntimeException).
    static ErsatzTcpPacketHeader Encode(const ErsatzTcpPacket& packet, std::uint64_t sackBase,
                                        const Chrono::steady_clock::time_point& timeOrigin,
                                        const Utility::MutableBufferDescriptor& destination);

    // logPrefix + direction + " Seq=" ... : the numbers of the header as on the wire,
    // the ranges absolute. direction is "Recv" or "Send".
    static std::string Describe(const std::string& logPrefix, const char* direction,
                                const ErsatzTcpPacketHeader& header, std::uint64_t payloadLength,
                                const std::vector<SequenceNumberRange>& ranges);
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
