/*
 * Decides whether bytes form a STUN message and where it ends. The header check yields the claimed
 * total; the packet check compares that with the bytes really present and then walks the
 * attributes, which may end the message earlier. Both first clamp the caller's count to the
 * buffer, and both answer 0 for a rejection.
 */
#include "Net/Stun/StunPacket.h"

#include "Net/Stun/StunAttributeType.h"
#include "Net/Stun/StunFingerprintHelper.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

const std::size_t HeaderSize = 20;

// What of available really lies inside the buffer.
std::size_t Available(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t available)
{
    // Testing offset first keeps buffer.size - offset from wrapping around. With size 100, offset
    // 90 and available 50, the result is 10.
    if (buffer.data == nullptr || offset > buffer.size)
        return 0;
    return available < buffer.size - offset ? available : buffer.size - offset;
}

std::size_t ReadUInt16(const std::uint8_t* bytes)
{
    return static_cast<std::size_t>(bytes[0]) << 8 | bytes[1];
}

} // namespace

std::size_t GetStunMessageLength(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                 std::size_t available)
{
    if (Available(buffer, offset, available) < HeaderSize)
        return 0;
    const std::uint8_t* header = buffer.data + offset;
    // A first byte up to 63 (0x3F) has its top two bits clear.
    if (header[0] > 63)
        return 0;
    if (header[4] != 0x21 || header[5] != 0x12 || header[6] != 0xA4 || header[7] != 0x42)
        return 0;
    const std::size_t length = ReadUInt16(header + 2);
    if (length % 4 != 0)
        return 0;
    return HeaderSize + length;
}

std::size_t IsStunPacket(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t available,
                         bool requireFingerprint)
{
    available = Available(buffer, offset, available);
    const std::size_t total = GetStunMessageLength(buffer, offset, available);
    if (total == 0 || total > available)
        return 0;
    const std::size_t end = offset + total;
    std::size_t pos = offset + HeaderSize;
    bool integrity = false;
    bool fingerprint = false;
    while (pos < end)
    {
        if (pos + 4 > end)
            return 0;
        const std::size_t type = ReadUInt16(buffer.data + pos);
        const std::size_t length = ReadUInt16(buffer.data + pos + 2);
        // Padding needs no check of its own: the total and each step are multiples of 4, so a
        // value that fits leaves room for its padding.
        if (pos + 4 + length > end)
            return 0;
        // The bounds checks come first, so a truncated attribute after the end rejects the whole
        // packet instead of being cut off.
        if (fingerprint)
            return pos - offset;
        // With a 20-byte MESSAGE-INTEGRITY right after the header, another attribute at 44 makes
        // the result 44.
        if (integrity && type != static_cast<std::size_t>(StunAttributeType::Fingerprint))
            return pos - offset;
        if (type == static_cast<std::size_t>(StunAttributeType::MessageIntegrity))
            integrity = true;
        if (type == static_cast<std::size_t>(StunAttributeType::Fingerprint))
        {
            fingerprint = true;
            if (requireFingerprint &&
                !StunFingerprintHelper::Instance()->VerifyFingerprint(buffer, offset, pos, length))
                return 0;
        }
        // The length field excludes padding, so it is rounded up: a 5-byte value advances pos by 4
        // + 8 = 12.
        pos += 4 + ((length + 3) & ~static_cast<std::size_t>(3));
    }
    if (requireFingerprint && !fingerprint)
        return 0;
    return total;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
