#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Crypto/HashAlgorithmCrc32.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// FINGERPRINT: the CRC-32 of the message up to the attribute, XOR 0x5354554E. One
// per thread, with its own CRC and scratch bytes.
class StunFingerprintHelper
    : public Utility::ThreadLocalSingleton<StunFingerprintHelper, Utility::CreationPolicyNew<StunFingerprintHelper>>
{
public:
    // Appends FINGERPRINT; it must be the last attribute added.
    void AddFingerprint(const IStunMessagePtr& message);
    // Checks the FINGERPRINT attribute at fingerprintOffset of the received message
    // at messageOffset, over the bytes exactly as received. False for a value that
    // is not 4 bytes or does not lie inside the buffer.
    bool VerifyFingerprint(const Utility::ConstBufferDescriptor& buffer, std::size_t messageOffset,
                           std::size_t fingerprintOffset, std::size_t valueLength);

private:
    void Compute(const std::uint8_t* data, std::size_t size, std::uint8_t* value);

    Utility::HashAlgorithmCrc32 m_crc;
    std::uint8_t m_value[4] = {};
    std::vector<std::uint8_t> m_scratch;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
