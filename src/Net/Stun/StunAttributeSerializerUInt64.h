#pragma once

#include "Net/Stun/StunAttributeSerializerBigEndianNumber.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// A 64-bit big-endian number of exactly 8 bytes.
class StunAttributeSerializerUInt64 : public StunAttributeSerializerBigEndianNumber<std::uint64_t>
{
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
