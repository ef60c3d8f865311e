/*
 * Holds the realm, user name, nonce and key that answer a long-term challenge and appends them to
 * a message as attributes. The serializers are shared instances, so each one is given its value
 * and used at once, before the next step.
 */
#include "Net/Stun/StunLongTermCredentialsAndNonce.h"

#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"

#include <openssl/crypto.h>

namespace Tavrin {
namespace Net {
namespace Stun {

StunLongTermCredentialsAndNonce::StunLongTermCredentialsAndNonce(const std::string& realm, const std::string& userName,
                                                                 const Utility::SimpleBuffer& key,
                                                                 const std::string& nonce)
    : m_realm(realm), m_userName(userName), m_nonce(nonce), m_key(key)
{
}

StunLongTermCredentialsAndNonce::~StunLongTermCredentialsAndNonce()
{
    // Wipes the key bytes before the buffer is freed; unlike a plain memset, this call is not
    // optimised away.
    OPENSSL_cleanse(m_key.GetData(), m_key.GetSize());
}

void StunLongTermCredentialsAndNonce::AddToMessage(const IStunMessagePtr& message) const
{
    StunAttributeSerializerRealm& realm = *StunAttributeSerializerRealm::Instance();
    realm.SetValue(m_realm);
    message->AddAttribute(realm);
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    userName.SetValue(m_userName);
    message->AddAttribute(userName);
    StunAttributeSerializerNonce& nonce = *StunAttributeSerializerNonce::Instance();
    nonce.SetValue(m_nonce);
    message->AddAttribute(nonce);
    // Must come last: the integrity value covers the attributes before it, so REALM, USERNAME and
    // NONCE have to be in place already.
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(message, m_key);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
