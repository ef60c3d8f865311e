#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmMD5OpenSsl.h"
#include "Utility/Crypto/HmacAlgorithmSha1OpenSsl.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// MESSAGE-INTEGRITY: HMAC-SHA-1 of the message up to the attribute, with the length
// field counting it. One per thread, with its own digests and scratch bytes.
class StunMessageIntegrityHelper
    : public Utility::ThreadLocalSingleton<StunMessageIntegrityHelper,
                                           Utility::CreationPolicyNew<StunMessageIntegrityHelper>>
{
public:
    ~StunMessageIntegrityHelper() override;

    // The password's bytes as given.
    Utility::SimpleBuffer CreateShortTermKey(const std::string& password);
    // MD5 of user name ":" realm ":" password, as given (no SASLprep).
    Utility::SimpleBuffer CreateLongTermKey(const std::string& realm, const std::string& userName,
                                            const std::string& password);
    // Appends MESSAGE-INTEGRITY; it goes after what it covers and before FINGERPRINT.
    void AddMessageIntegrity(const IStunMessagePtr& message, const Utility::ConstBufferDescriptor& key);
    // Whether the first MESSAGE-INTEGRITY matches the key; compared in constant time,
    // and the value computed here never leaves this call.
    bool VerifyMessageIntegrity(const IStunMessagePtr& message, const Utility::ConstBufferDescriptor& key);

private:
    void Compute(const Utility::ConstBufferDescriptor& key, std::uint8_t* mac);

    Utility::HashAlgorithmMD5OpenSsl m_md5;
    Utility::HmacAlgorithmSha1OpenSsl m_hmac;
    std::uint8_t m_mac[20] = {};
    std::vector<std::uint8_t> m_scratch;
    // The key the HMAC holds now; wiped when replaced and when the thread ends.
    std::vector<std::uint8_t> m_key;
    bool m_keyed = false;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
