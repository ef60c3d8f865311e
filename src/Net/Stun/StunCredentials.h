#pragma once

#include "Net/Stun/IStunCredentials.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunCredentials : public IStunCredentials
{
public:
    StunCredentials(const std::string& userName, const Utility::SimpleBuffer& key);
    ~StunCredentials() override;

    const std::string& GetUserName() const override { return m_userName; }
    const Utility::SimpleBuffer& GetKey() const override { return m_key; }

private:
    const std::string m_userName;
    Utility::SimpleBuffer m_key;
};

// {user name, the password's bytes} (ICE).
IStunCredentialsPtr CreateShortTermCredentials(const std::string& userName, const std::string& password);
// {user name, MD5 of user name ":" realm ":" password} (TURN).
IStunCredentialsPtr CreateLongTermCredentials(const std::string& realm, const std::string& userName,
                                              const std::string& password);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
