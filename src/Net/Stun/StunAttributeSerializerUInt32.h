#pragma once

#include "Net/Stun/StunAttributeSerializerBigEndianNumber.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// A 32-bit big-endian number of exactly 4 bytes.
class StunAttributeSerializerUInt32 : public StunAttributeSerializerBigEndianNumber<std::uint32_t>
{
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
