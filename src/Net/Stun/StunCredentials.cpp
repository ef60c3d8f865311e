/*
 * Pairs a user name with a key derived from a password, and wipes the key when the object dies.
 * The two functions differ only in how the helper derives the key.
 */
#include "Net/Stun/StunCredentials.h"

#include "Net/Stun/StunMessageIntegrityHelper.h"

#include <boost/make_shared.hpp>

#include <openssl/crypto.h>

namespace Tavrin {
namespace Net {
namespace Stun {

StunCredentials::StunCredentials(const std::string& userName, const Utility::SimpleBuffer& key)
    : m_userName(userName), m_key(key)
{
}

StunCredentials::~StunCredentials()
{
    // Unlike a plain memset, this call is not optimised away, and it runs before the buffer is
    // released.
    OPENSSL_cleanse(m_key.GetData(), m_key.GetSize());
}

IStunCredentialsPtr CreateShortTermCredentials(const std::string& userName, const std::string& password)
{
    return boost::make_shared<StunCredentials>(userName,
                                               StunMessageIntegrityHelper::Instance()->CreateShortTermKey(password));
}

IStunCredentialsPtr CreateLongTermCredentials(const std::string& realm, const std::string& userName,
                                              const std::string& password)
{
    // The realm goes into the key only; the credentials object does not store it.
    return boost::make_shared<StunCredentials>(
        userName, StunMessageIntegrityHelper::Instance()->CreateLongTermKey(realm, userName, password));
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
