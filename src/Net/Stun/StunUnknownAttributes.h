#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunVocabulary.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// The attributes of a message that a stack must understand to act on it (types below
// 0x8000) and that its vocabulary does not know. Every received request and response
// is checked, so the message's attributes are visited in place rather than listed.
class StunUnknownAttributes
{
public:
    // Whether the message has any.
    static bool Any(const IStunMessage& message, const IStunVocabulary& vocabulary);
    // Their types in wire order, repeats kept; empty when there is none.
    static std::vector<std::uint16_t> List(const IStunMessage& message, const IStunVocabulary& vocabulary);
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
