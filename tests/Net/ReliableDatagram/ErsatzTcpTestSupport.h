#pragma once

// What the tests of the reliable datagram stream share: datagrams written byte by
// byte (independently of the encoder under test), a printer for ranges, and the log
// lines of the stream's category.

#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/optional/optional.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

inline void PrintTo(const SequenceNumberRange& range, std::ostream* os)
{
    *os << "[" << range.begin << "," << range.end << ")";
}

inline void PrintTo(const boost::optional<SequenceNumberRange>& range, std::ostream* os)
{
    if (range)
        PrintTo(*range, os);
    else
        *os << "none";
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin

namespace boost {

// Found by argument-dependent lookup, which for an optional number looks only here.
inline void PrintTo(const optional<std::uint64_t>& value, std::ostream* os)
{
    if (value)
        *os << *value;
    else
        *os << "none";
}

} // namespace boost

namespace Tavrin {

namespace Testing {

// The control word's flag bits and the header length field for n blocks.
enum : std::uint32_t
{
    SynBit = 0x100,
    FinBit = 0x200,
    RstBit = 0x400,
    PingBit = 0x800,
    PongBit = 0x1000,
};

inline std::uint32_t ControlWord(std::uint32_t flags, std::uint32_t blocks)
{
    return (blocks << 16) | flags | ((32 + 8 * blocks) / 4);
}

inline void AppendBigEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A datagram as the wire has it: the 32 header bytes, the blocks as given (offsets
// from the acknowledgement), then the payload.
struct DatagramBytes
{
    std::uint64_t sequence = 0;
    std::uint64_t acknowledgement = 0;
    std::uint32_t window = 0;
    std::uint32_t timestampValue = 0;
    std::uint32_t timestampEcho = 0;
    std::uint32_t control = ControlWord(0, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    std::string payload;

    std::string Bytes() const
    {
        std::string out;
        AppendBigEndian(out, sequence, 8);
        AppendBigEndian(out, acknowledgement, 8);
        AppendBigEndian(out, window, 4);
        AppendBigEndian(out, timestampValue, 4);
        AppendBigEndian(out, timestampEcho, 4);
        AppendBigEndian(out, control, 4);
        for (const auto& block : blocks)
        {
            AppendBigEndian(out, block.first, 4);
            AppendBigEndian(out, block.second, 4);
        }
        return out + payload;
    }
};

// The lines of the stream's category written by the running test, Debug included.
inline ProcessLogCapture& ErsatzTcpLogLines()
{
    ProcessLogCapture& capture = ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace(Net::ErsatzTcp::ErsatzTcpLogNamespace);
    return capture;
}

} // namespace Testing
} // namespace Tavrin
