/*
 * Keeps two separate lookups under one mutex: realm to credentials, and transport to the transport
 * whose nonce it borrows. GetCredentials searches, derives and stores within one lock, so two
 * threads asking for a new realm get the same object.
 */
#include "Net/Turn/Client/TurnClientCredentialsManager.h"

#include "Net/Stun/StunCredentials.h"
#include "Utility/Threading/ScopedLock.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

TurnClientCredentialsManager::TurnClientCredentialsManager() : m_mutex(TAVRIN_SOURCE_LOCATION, 0) {}

TurnClientCredentialsManager::~TurnClientCredentialsManager()
{
    // The password leaves no copy behind in freed memory.
    std::fill(m_defaultPassword.begin(), m_defaultPassword.end(), '\0');
}

void TurnClientCredentialsManager::SetCredentials(const std::string& realm, const std::string& userName,
                                                  const std::string& password)
{
    Threading::ScopedLock lock(m_mutex);
    if (realm.empty())
    {
        // The old characters are overwritten first, because the assignment may move to a larger
        // buffer and free the old one with its contents.
        std::fill(m_defaultPassword.begin(), m_defaultPassword.end(), '\0');
        m_defaultUserName = userName;
        m_defaultPassword = password;
        return;
    }
    m_credentialsByRealm[realm] = Stun::CreateLongTermCredentials(realm, userName, password);
}

Stun::IStunCredentialsPtr TurnClientCredentialsManager::GetCredentials(const Stun::StunTransportId&,
                                                                      const std::string& realm)
{
    Threading::ScopedLock lock(m_mutex);
    const auto found = m_credentialsByRealm.find(realm);
    if (found != m_credentialsByRealm.end())
        return found->second;
    // An empty default user name means there is no default pair. Setting one with an empty realm
    // therefore stops further derivation, while realms already stored keep their credentials.
    if (m_defaultUserName.empty())
        return Stun::IStunCredentialsPtr();
    Stun::IStunCredentialsPtr credentials = Stun::CreateLongTermCredentials(realm, m_defaultUserName, m_defaultPassword);
    // The find above failed under this same lock, so the emplace cannot meet an existing entry.
    m_credentialsByRealm.emplace(realm, credentials);
    return credentials;
}

void TurnClientCredentialsManager::SetNonceTransport(const Stun::StunTransportId& transport,
                                                     const Stun::StunTransportId& nonceTransport)
{
    Threading::ScopedLock lock(m_mutex);
    m_nonceTransports[transport] = nonceTransport;
}

void TurnClientCredentialsManager::ClearNonceTransport(const Stun::StunTransportId& transport)
{
    Threading::ScopedLock lock(m_mutex);
    m_nonceTransports.erase(transport);
}

Stun::StunTransportId TurnClientCredentialsManager::GetNonceTransport(const Stun::StunTransportId& transportId)
{
    Threading::ScopedLock lock(m_mutex);
    const auto found = m_nonceTransports.find(transportId);
    // An unpaired transport uses its own nonce. One step is followed, not a chain: with A paired
    // to B and B to C, asking for A gives B.
    return found == m_nonceTransports.end() ? transportId : found->second;
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
