/*
 * Holds an ICE agent's two short-term credentials under one mutex and answers lookups from them.
 * SetRemoteCredentials builds both and swaps them in together; GetCredentials hands out the
 * outgoing one, while FindCredentials compares a received user name with the stored incoming one
 * before it builds new credentials from the local password.
 */
#include "Net/Ice/IceCredentialsManager.h"

#include "Net/Stun/StunCredentials.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCredentialsManager::IceCredentialsManager(const Utility::Utf8String& localUserFragment,
                                             const Utility::Utf8String& localPassword)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_localUserFragment(localUserFragment), m_localPassword(localPassword)
{
}

void IceCredentialsManager::SetRemoteCredentials(const Utility::Utf8String& remoteUserFragment,
                                                 const Utility::Utf8String& remotePassword)
{
    // Built outside the lock: deriving a key is more than a leaf lock should cover.
    const Stun::IStunCredentialsPtr outgoing =
        Stun::CreateShortTermCredentials(remoteUserFragment + ":" + m_localUserFragment, remotePassword);
    const Stun::IStunCredentialsPtr incoming =
        Stun::CreateShortTermCredentials(m_localUserFragment + ":" + remoteUserFragment, m_localPassword);
    // Both pointers change under one lock: a thread that has seen the new outgoing credentials
    // cannot then find the old incoming ones.
    Threading::ScopedLock lock(m_mutex);
    m_outgoing = outgoing;
    m_incoming = incoming;
}

Stun::IStunCredentialsPtr IceCredentialsManager::GetCredentials(const Stun::StunTransportId&)
{
    Threading::ScopedLock lock(m_mutex);
    return m_outgoing;
}

Stun::IStunCredentialsPtr IceCredentialsManager::FindCredentials(const std::string& userName)
{
    Stun::IStunCredentialsPtr incoming;
    {
        Threading::ScopedLock lock(m_mutex);
        incoming = m_incoming;
    }
    if (incoming && incoming->GetUserName() == userName)
        return incoming;
    const std::string::size_type colon = userName.find(':');
    // With the local fragment "abcd", the name "abcd:wxyz" goes on to the next test, while "abcd",
    // "abcd:" and "abcd:wx:yz" give null.
    if (colon == std::string::npos || colon + 1 == userName.size() ||
        userName.find(':', colon + 1) != std::string::npos)
        return Stun::IStunCredentialsPtr();
    // The whole part before the colon must equal the fragment; a mere prefix of it does not match.
    if (userName.compare(0, colon, m_localUserFragment) != 0)
        return Stun::IStunCredentialsPtr();
    return Stun::CreateShortTermCredentials(userName, m_localPassword);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
