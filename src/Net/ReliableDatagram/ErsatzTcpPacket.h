#pragma once

#include "IO/Chrono.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/optional/optional.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// One packet of the reliable datagram stream, decoded from a datagram or about to be
// encoded into one. It owns no bytes: the payload is payloadLength bytes at
// datagram.data + payloadOffset. A received packet's view is valid only while the
// packet-received event is handled (the receiver reads the next datagram into the
// same buffer); a packet to be sent has an empty view until the packet sender has
// serialized it.
struct ErsatzTcpPacket
{
    bool syn = false;
    bool fin = false;
    bool rst = false;
    bool ping = false;
    bool pong = false;
    // The first payload byte's number; a PING or PONG carries its sender's next to
    // send, an RST the number its sender chose.
    std::uint64_t sequenceNumber = 0;
    Utility::ConstBufferDescriptor datagram;
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadLength = 0;
    // A regular packet's receive window; what a PING asks back; the payload length of
    // the PING that a PONG answers; 0 on an RST.
    std::uint32_t window = 0;
    // 0: no acknowledgement.
    std::uint64_t acknowledgementNumber = 0;
    // At most three absolute ranges, in wire order.
    std::vector<SequenceNumberRange> selectiveAcknowledgements;
    // A time on the local clock: a sent packet's send time (its TSVal); on a received
    // packet the local send time that the peer echoes (from its TSEcr). Absent for 0.
    boost::optional<Chrono::steady_clock::time_point> timestamp;
    // A value on the peer's clock: a sent packet's TSEcr; a received packet's TSVal.
    std::uint32_t timestampEcho = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
