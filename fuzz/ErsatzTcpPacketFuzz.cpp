// Received bytes through the reliable datagram packet decoder, from an exact-size copy
// so that a read past them is seen. What decodes must account for every byte, and
// encoding it again must give back the same bytes with the two timestamps trading
// places (our TSVal is the peer's TSEcr, and the other way round).
#include "IO/Chrono.h"
#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/chrono/duration.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Tavrin::Chrono::steady_clock::time_point origin(boost::chrono::hours(1000));
    const std::vector<std::uint8_t> bytes(data, data + size);
    const Tavrin::Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
    ErsatzTcpPacket packet;
    if (!ErsatzTcpPacketCodec::Decode(view, size, origin, "[ErsatzTcp FUZZFUZZ] ", packet))
        return 0;

    const std::size_t headerLength = ErsatzTcpPacketHeader::GetHeaderLength(packet.selectiveAcknowledgements.size());
    if (packet.payloadOffset != headerLength || packet.payloadOffset + packet.payloadLength != size ||
        packet.datagram.data != bytes.data() || packet.selectiveAcknowledgements.size() > 3)
        std::abort();
    const int flags = packet.syn + packet.fin + packet.rst + packet.ping + packet.pong;
    if ((packet.rst || packet.ping || packet.pong) && (flags != 1 || !packet.selectiveAcknowledgements.empty()))
        std::abort();

    std::vector<std::uint8_t> again(headerLength);
    ErsatzTcpPacketCodec::Encode(packet, packet.acknowledgementNumber, origin,
                                 Tavrin::Utility::MutableBufferDescriptor(again.data(), again.size()));
    std::swap_ranges(again.begin() + 20, again.begin() + 24, again.begin() + 24);
    if (std::memcmp(again.data(), bytes.data(), headerLength) != 0)
        std::abort();
    return 0;
}
