/*
 * Converts between absolute 64-bit sequence ranges and the 32-bit offsets on the wire; Encode and
 * Decode undo each other only when given the same base.
 */
#include "Net/ReliableDatagram/ErsatzTcpSackBlock.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

ErsatzTcpSackBlock ErsatzTcpSackBlock::ReadFrom(const std::uint8_t* data)
{
    ErsatzTcpSackBlock block;
    std::memcpy(&block, data, sizeof block);
    return block;
}

void ErsatzTcpSackBlock::WriteTo(std::uint8_t* data) const
{
    std::memcpy(data, this, sizeof *this);
}

void ErsatzTcpSackBlock::Encode(std::uint64_t base, const SequenceNumberRange& range)
{
    // The cast keeps the low 32 bits, so both bounds must lie at or above base and less than 2^32
    // beyond it.
    startOffset = static_cast<std::uint32_t>(range.begin - base);
    endOffset = static_cast<std::uint32_t>(range.end - base);
}

bool ErsatzTcpSackBlock::IsValid() const
{
    return startOffset.value() < endOffset.value();
}

SequenceNumberRange ErsatzTcpSackBlock::Decode(std::uint64_t acknowledgementNumber) const
{
    // The sums are 64-bit because the acknowledgement number is.
    return SequenceNumberRange(acknowledgementNumber + startOffset.value(), acknowledgementNumber + endOffset.value());
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
