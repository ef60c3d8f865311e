#include "Net/Stun/StunUnknownAttributes.h"

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const std::size_t HeaderSize = 20;

// Types from 0x8000 up may be ignored by whoever does not know them.
bool IsComprehensionRequired(std::uint16_t type)
{
    return type < 0x8000;
}

std::uint16_t ReadUInt16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace

template <typename Found>
void StunUnknownAttributes::Walk(const IStunMessage& message, const IStunVocabulary& vocabulary, Found found)
{
    const Utility::ConstBufferDescriptor wire = message.GetWireBytes();
    for (std::size_t pos = HeaderSize; pos + 4 <= wire.size;)
    {
        const std::uint16_t type = ReadUInt16(wire.data + pos);
        const std::size_t length = ReadUInt16(wire.data + pos + 2);
        // A value that runs past the message is no attribute at all.
        if (pos + 4 + length > wire.size)
            return;
        if (IsComprehensionRequired(type) && !vocabulary.IsKnownAttribute(type) && !found(type))
            return;
        pos += 4 + ((length + 3) & ~static_cast<std::size_t>(3));
    }
}

bool StunUnknownAttributes::Any(const IStunMessage& message, const IStunVocabulary& vocabulary)
{
    bool any = false;
    Walk(message, vocabulary, [&](std::uint16_t) {
        any = true;
        return false;
    });
    return any;
}

std::vector<std::uint16_t> StunUnknownAttributes::List(const IStunMessage& message,
                                                       const IStunVocabulary& vocabulary)
{
    std::vector<std::uint16_t> unknown;
    Walk(message, vocabulary, [&](std::uint16_t type) {
        unknown.push_back(type);
        return true;
    });
    return unknown;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
