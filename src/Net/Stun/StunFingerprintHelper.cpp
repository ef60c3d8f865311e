/*
 * Computes the FINGERPRINT value for outgoing messages and checks it on received ones. Both paths
 * share Compute and differ only in where the bytes come from: a copy with an adjusted length, or
 * the receive buffer as it stands.
 */
#include "Net/Stun/StunFingerprintHelper.h"

#include "Net/Stun/StunAttributeSerializerFingerprint.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

const std::uint8_t Stun[4] = {0x53, 0x54, 0x55, 0x4E};

} // namespace

void StunFingerprintHelper::Compute(const std::uint8_t* data, std::size_t size, std::uint8_t* value)
{
    m_crc.Compute(data, size, value, 4);
    for (int i = 0; i < 4; ++i)
        value[i] ^= Stun[i];
}

void StunFingerprintHelper::AddFingerprint(const IStunMessagePtr& message)
{
    // The CRC covers the header, whose length must already count the 8 bytes of the coming
    // attribute: length 0 becomes 8 in the copy.
    message->CopyBufferForAppend(4, m_scratch);
    Compute(m_scratch.data(), m_scratch.size(), m_value);
    StunAttributeSerializerFingerprint& serializer = *StunAttributeSerializerFingerprint::Instance();
    serializer.SetValue(Utility::MutableBufferDescriptor(m_value, sizeof m_value), 0);
    message->AddAttribute(serializer);
}

bool StunFingerprintHelper::VerifyFingerprint(const Utility::ConstBufferDescriptor& buffer, std::size_t messageOffset,
                                              std::size_t fingerprintOffset, std::size_t valueLength)
{
    // The order matters: only once the offset is known to be within the buffer can the subtraction
    // not wrap. The 8 bytes are attribute header plus value.
    if (valueLength != 4 || buffer.data == nullptr || fingerprintOffset < messageOffset ||
        fingerprintOffset > buffer.size || buffer.size - fingerprintOffset < 8)
        return false;
    std::uint8_t expected[4];
    Compute(buffer.data + messageOffset, fingerprintOffset - messageOffset, expected);
    return std::memcmp(expected, buffer.data + fingerprintOffset + 4, 4) == 0;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
