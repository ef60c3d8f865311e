#pragma once

#include "Net/Stun/IStunCredentials.h"
#include "Net/Stun/IStunMessage.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The answer to one long-term challenge: the realm and nonce of a 401 or 438 with the
// user name and key of that realm.
class StunLongTermCredentialsAndNonce : public IStunCredentials
{
public:
    StunLongTermCredentialsAndNonce(const std::string& realm, const std::string& userName,
                                    const Utility::SimpleBuffer& key, const std::string& nonce);
    ~StunLongTermCredentialsAndNonce() override;

    const std::string& GetUserName() const override { return m_userName; }
    const Utility::SimpleBuffer& GetKey() const override { return m_key; }
    const std::string& GetRealm() const { return m_realm; }
    const std::string& GetNonce() const { return m_nonce; }

    // Appends REALM, USERNAME, NONCE and MESSAGE-INTEGRITY, in that order.
    void AddToMessage(const IStunMessagePtr& message) const;

private:
    const std::string m_realm;
    const std::string m_userName;
    const std::string m_nonce;
    Utility::SimpleBuffer m_key;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
