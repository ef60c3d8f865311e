/*
 * Translates between datagram bytes and ErsatzTcpPacket. Decode takes no length or block on faith:
 * it checks that the fixed 32 bytes are there, then the control word, then the full header length,
 * then each block, and fills the packet's other fields only after that. Encode runs the other way
 * and leaves the payload to its caller. Both must be given the same time origin for the life of a
 * stream, or an echoed timestamp would come back as the wrong local time.
 */
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"

#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Net/ReliableDatagram/ErsatzTcpSackBlock.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/chrono/duration.hpp>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

typedef Chrono::steady_clock::time_point TimePoint;

const boost::chrono::nanoseconds::rep NanosecondsPerMillisecond = 1000000;

// Parts of a millisecond are cut off: 2.5 ms after the origin gives 2 + 1 = 3, and
// FromTimestampEcho(3) gives origin + 2 ms. A round trip measured this way can therefore look up
// to 1 ms too long.
std::uint32_t ToTimestampValue(const boost::optional<TimePoint>& time, const TimePoint& origin)
{
    if (!time)
        return 0;
    const boost::chrono::nanoseconds elapsed = boost::chrono::duration_cast<boost::chrono::nanoseconds>(*time - origin);
    // Kept in 32 bits: it wraps after about 49.7 days, as the peer expects.
    return static_cast<std::uint32_t>(elapsed.count() / NanosecondsPerMillisecond + 1);
}

boost::optional<TimePoint> FromTimestampEcho(std::uint32_t echo, const TimePoint& origin)
{
    if (echo == 0)
        return boost::none;
    // Widened before the arithmetic, because the nanosecond product can reach about 4.3 * 10^15,
    // far beyond 32 bits.
    const boost::chrono::nanoseconds::rep milliseconds = static_cast<boost::chrono::nanoseconds::rep>(echo) - 1;
    return origin + boost::chrono::nanoseconds(milliseconds * NanosecondsPerMillisecond);
}

// Returns false in every case, so that a failed check in Decode logs and leaves in one statement.
// The text is put together only when the level is enabled.
bool Refuse(const std::string& logPrefix, const char* reason)
{
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Error))
        log(logPrefix + reason);
    return false;
}

} // namespace

bool ErsatzTcpPacketCodec::Decode(const Utility::ConstBufferDescriptor& datagram, std::size_t length,
                                  const TimePoint& timeOrigin, const std::string& logPrefix, ErsatzTcpPacket& packet)
{
    if (length > datagram.size)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "datagram length beyond its buffer");
    // Has to come before ReadFrom, which copies 32 bytes whatever the length is.
    if (length < ErsatzTcpPacketHeader::MinimumHeaderLength)
        return Refuse(logPrefix, "Packet too small for header");
    const ErsatzTcpPacketHeader header = ErsatzTcpPacketHeader::ReadFrom(datagram.data);
    if (!header.Validate())
        return Refuse(logPrefix, "Header did not validate");
    const std::size_t headerLength = header.GetHeaderLength();
    // Validate has tied the length field to the block count, so this one comparison covers every
    // block read below. A header with two blocks claims 48 bytes, and a datagram of 40 is refused
    // here.
    if (headerLength > length)
        return Refuse(logPrefix, "Packet too small for extended header");

    const std::uint64_t acknowledgementNumber = header.acknowledgementNumber.value();
    // No block may reach past the window that the same packet advertises. With acknowledgement
    // 1000 and window 500 the end is 1500, so a block with offsets 600 and 700, the range [1600,
    // 1700), is refused.
    const std::uint64_t windowEnd = acknowledgementNumber + header.window.value();
    // The loop appends, so ranges from an earlier packet must go first. A refusal in the loop
    // leaves the ranges read so far in place and the other fields as they were, so packet means
    // something only when true is returned.
    packet.selectiveAcknowledgements.clear();
    for (std::size_t i = 0; i < header.GetSackCount(); ++i)
    {
        // The blocks lie at offsets 32, 40 and 48.
        const ErsatzTcpSackBlock block =
            ErsatzTcpSackBlock::ReadFrom(datagram.data + ErsatzTcpPacketHeader::GetHeaderLength(i));
        if (!block.IsValid())
            return Refuse(logPrefix, "SACK did not validate 1");
        const SequenceNumberRange range = block.Decode(acknowledgementNumber);
        if (range.end > windowEnd)
            return Refuse(logPrefix, "SACK did not validate 2");
        packet.selectiveAcknowledgements.push_back(range);
    }

    packet.syn = header.IsSyn();
    packet.fin = header.IsFin();
    packet.rst = header.IsRst();
    packet.ping = header.IsPing();
    packet.pong = header.IsPong();
    packet.sequenceNumber = header.sequenceNumber.value();
    // The view spans the whole buffer, not just the datagram, so the end of the payload comes from
    // payloadOffset and payloadLength and never from datagram.size.
    packet.datagram = datagram;
    packet.payloadOffset = headerLength;
    packet.payloadLength = length - headerLength;
    packet.window = header.window.value();
    packet.acknowledgementNumber = acknowledgementNumber;
    // The timestamps cross over: the wire's echo reply fills timestamp here, while Encode writes
    // timestamp as the wire's value. A decoded packet therefore cannot be encoded again unchanged.
    packet.timestamp = FromTimestampEcho(header.timestampEchoReply.value(), timeOrigin);
    packet.timestampEcho = header.timestampValue.value();

    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(Describe(logPrefix, "Recv", header, packet.payloadLength, packet.selectiveAcknowledgements));
    return true;
}

ErsatzTcpPacketHeader ErsatzTcpPacketCodec::Encode(const ErsatzTcpPacket& packet, std::uint64_t sackBase,
                                                   const TimePoint& timeOrigin,
                                                   const Utility::MutableBufferDescriptor& destination)
{
    // Both checks come before the first write, so a refused call leaves destination untouched.
    const std::size_t blockCount = packet.selectiveAcknowledgements.size();
    if (blockCount > ErsatzTcpPacketHeader::MaximumBlockCount)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "more selective acknowledgements than a packet holds");
    if (destination.size < ErsatzTcpPacketHeader::GetHeaderLength(blockCount))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "packet buffer shorter than the header");

    ErsatzTcpPacketHeader header;
    header.sequenceNumber = packet.sequenceNumber;
    header.acknowledgementNumber = packet.acknowledgementNumber;
    header.window = packet.window;
    header.timestampValue = ToTimestampValue(packet.timestamp, timeOrigin);
    header.timestampEchoReply = packet.timestampEcho;
    header.SetControlWord(0, packet.syn, packet.fin, packet.rst, packet.ping, packet.pong, blockCount);
    header.WriteTo(destination.data);
    for (std::size_t i = 0; i < blockCount; ++i)
    {
        ErsatzTcpSackBlock block;
        // With sackBase 1000 the range [1600, 1700) goes out as offsets 600 and 700. The receiver
        // adds the header's acknowledgement number back, so the range survives only if sackBase
        // equals that number.
        block.Encode(sackBase, packet.selectiveAcknowledgements[i]);
        block.WriteTo(destination.data + ErsatzTcpPacketHeader::GetHeaderLength(i));
    }
    return header;
}

// Takes the ranges separately because the header holds only their count. The Sacks part is left
// out when there are none, and SYN and FIN can both appear on one line.
std::string ErsatzTcpPacketCodec::Describe(const std::string& logPrefix, const char* direction,
                                           const ErsatzTcpPacketHeader& header, std::uint64_t payloadLength,
                                           const std::vector<SequenceNumberRange>& ranges)
{
    std::string line = logPrefix + direction;
    line += " Seq=" + std::to_string(header.sequenceNumber.value());
    line += " Len=" + std::to_string(payloadLength);
    line += " Win=" + std::to_string(header.window.value());
    line += " Ack=" + std::to_string(header.acknowledgementNumber.value());
    if (!ranges.empty())
    {
        line += " Sacks=";
        for (const SequenceNumberRange& range : ranges)
            line += "(" + std::to_string(range.begin) + "," + std::to_string(range.end) + ")";
    }
    line += " TSVal=" + std::to_string(header.timestampValue.value());
    line += " TSEch=" + std::to_string(header.timestampEchoReply.value());
    if (header.IsSyn())
        line += " SYN";
    if (header.IsFin())
        line += " FIN";
    if (header.IsRst())
        line += " RST";
    if (header.IsPing())
        line += " PIN";
    if (header.IsPong())
        line += " PON";
    return line;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
