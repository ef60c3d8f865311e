#include "Net/Stun/StunUnknownAttributes.h"

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

// Types from 0x8000 up may be ignored by whoever does not know them.
bool IsUnknownRequired(std::uint16_t type, const IStunVocabulary& vocabulary)
{
    return type < 0x8000 && !vocabulary.IsKnownAttribute(type);
}

} // namespace

bool StunUnknownAttributes::Any(const IStunMessage& message, const IStunVocabulary& vocabulary)
{
    bool any = false;
    message.VisitAttributeTypes([&](std::uint16_t type) {
        any = IsUnknownRequired(type, vocabulary);
        return !any;
    });
    return any;
}

std::vector<std::uint16_t> StunUnknownAttributes::List(const IStunMessage& message,
                                                       const IStunVocabulary& vocabulary)
{
    std::vector<std::uint16_t> unknown;
    message.VisitAttributeTypes([&](std::uint16_t type) {
        if (IsUnknownRequired(type, vocabulary))
            unknown.push_back(type);
        return true;
    });
    return unknown;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
