#pragma once

#include "Net/Stun/IStunShortTermCredentialsManager.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The agent's short-term credentials (RFC 5245 section 7.1.2.3), for both
// authenticators of its STUN stack. A check names the receiver's fragment, a colon
// and the sender's. Called from any I/O thread; its lock is a leaf.
class IceCredentialsManager : public Stun::IStunShortTermCredentialsManager
{
public:
    IceCredentialsManager(const Utility::Utf8String& localUserFragment, const Utility::Utf8String& localPassword);

    // Outgoing: remote fragment ":" local fragment with the remote password;
    // incoming: local fragment ":" remote fragment with the local password. A
    // second call replaces both.
    void SetRemoteCredentials(const Utility::Utf8String& remoteUserFragment,
                              const Utility::Utf8String& remotePassword);

    // The outgoing credentials, whatever the transport; null until the remote
    // credentials are set.
    Stun::IStunCredentialsPtr GetCredentials(const Stun::StunTransportId& transportId) override;
    // The stored incoming credentials for their own user name; otherwise, for a name
    // of the local fragment, one ':' and a non-empty rest without ':', new ones with
    // the local password (a check that comes before the peer's credentials, or names
    // an older remote fragment); otherwise null.
    Stun::IStunCredentialsPtr FindCredentials(const std::string& userName) override;

    const Utility::Utf8String& GetLocalUserFragment() const { return m_localUserFragment; }
    const Utility::Utf8String& GetLocalPassword() const { return m_localPassword; }

private:
    Utility::HierarchicalMutex m_mutex;
    const Utility::Utf8String m_localUserFragment;
    const Utility::Utf8String m_localPassword;
    Stun::IStunCredentialsPtr m_outgoing;
    Stun::IStunCredentialsPtr m_incoming;
};

typedef boost::shared_ptr<IceCredentialsManager> IceCredentialsManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
