/*
 * Derives keys from passwords, and signs and checks messages with them. Signing and checking both
 * first have the message copy its covered bytes into m_scratch, then call Compute, which digests
 * whatever m_scratch holds at that moment. The digest, the scratch bytes and the last key are
 * reused between calls, which is why an instance belongs to one thread.
 */
#include "Net/Stun/StunMessageIntegrityHelper.h"

#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"

#include <openssl/crypto.h>

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

Utility::SimpleBuffer StunMessageIntegrityHelper::CreateShortTermKey(const std::string& password)
{
    return Utility::SimpleBuffer(password.data(), password.size());
}

Utility::SimpleBuffer StunMessageIntegrityHelper::CreateLongTermKey(const std::string& realm,
                                                                    const std::string& userName,
                                                                    const std::string& password)
{
    // The parameters come realm first, but the hashed text starts with the user name: "user",
    // "realm" and "pass" give "user:realm:pass".
    std::string joined = userName + ":" + realm + ":" + password;
    Utility::SimpleBuffer key = m_md5.Compute(joined.data(), joined.size());
    // The joined text contains the password, so it is wiped before its memory is released; the two
    // colons keep it from being empty, so &joined[0] refers to a real character.
    OPENSSL_cleanse(&joined[0], joined.size());
    return key;
}

StunMessageIntegrityHelper::~StunMessageIntegrityHelper()
{
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
}

void StunMessageIntegrityHelper::Compute(const Utility::ConstBufferDescriptor& key, std::uint8_t* mac)
{
    // A thread signs and checks with few keys in turn (one ICE session's); keying the
    // HMAC anew costs more than the message's own digest, so the last key stays set.
    const bool same = key.size == m_key.size() && (key.size == 0 || std::memcmp(key.data, m_key.data(), key.size) == 0);
    // m_keyed covers the first call with an empty key: it equals the initially empty m_key, and
    // without the flag SetKey would be skipped.
    if (!same || !m_keyed)
    {
        if (!m_key.empty())
            OPENSSL_cleanse(m_key.data(), m_key.size());
        m_key.assign(key.data, key.data + key.size);
        m_hmac.SetKey(key.data, key.size);
        m_keyed = true;
    }
    m_hmac.Compute(m_scratch.data(), m_scratch.size(), mac, 20);
}

void StunMessageIntegrityHelper::AddMessageIntegrity(const IStunMessagePtr& message,
                                                     const Utility::ConstBufferDescriptor& key)
{
    // The copy is taken before the attribute is added; 20 is the size of the HMAC-SHA-1 value
    // about to be appended.
    message->CopyBufferForAppend(20, m_scratch);
    Compute(key, m_mac);
    StunAttributeSerializerMessageIntegrity& serializer = *StunAttributeSerializerMessageIntegrity::Instance();
    // The serializer is given m_mac's memory, so AddAttribute has to follow before another Compute
    // overwrites it.
    serializer.SetValue(Utility::MutableBufferDescriptor(m_mac, sizeof m_mac), 0);
    message->AddAttribute(serializer);
}

bool StunMessageIntegrityHelper::VerifyMessageIntegrity(const IStunMessagePtr& message,
                                                        const Utility::ConstBufferDescriptor& key)
{
    StunAttributeSerializerMessageIntegrity& serializer = *StunAttributeSerializerMessageIntegrity::Instance();
    // A message without the attribute fails here, before any HMAC is computed.
    if (!message->GetAttribute(serializer) || !message->CopyBufferUpTo(StunAttributeType::MessageIntegrity, m_scratch))
        return false;
    // The received value is read at once: the serializer's view is the message's.
    const std::uint8_t* received = serializer.GetBuffer().data + serializer.GetOffset();
    std::uint8_t computed[20];
    Compute(key, computed);
    const bool equal = CRYPTO_memcmp(computed, received, sizeof computed) == 0;
    OPENSSL_cleanse(computed, sizeof computed);
    return equal;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
