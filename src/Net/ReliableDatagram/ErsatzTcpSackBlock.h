#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <boost/endian/buffers.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// One selective-acknowledgement block as it lies on the wire: two big-endian 32-bit
// offsets from the packet's acknowledgement number, so that a block stands for the
// range [ack + start, ack + end) however far the stream has come.
struct ErsatzTcpSackBlock
{
    static ErsatzTcpSackBlock ReadFrom(const std::uint8_t* data);
    void WriteTo(std::uint8_t* data) const;

    // The range's bounds less base, each kept in 32 bits.
    void Encode(std::uint64_t base, const SequenceNumberRange& range);
    // A block that names at least one number: start below end.
    bool IsValid() const;
    // [acknowledgementNumber + start, acknowledgementNumber + end), in 64 bits.
    SequenceNumberRange Decode(std::uint64_t acknowledgementNumber) const;

    boost::endian::big_uint32_buf_t startOffset;
    boost::endian::big_uint32_buf_t endOffset;
};

static_assert(sizeof(ErsatzTcpSackBlock) == 8, "a block is 8 bytes on the wire");

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
