#pragma once

#include "Net/Stun/IStunClientLongTermCredentialsManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// The long-term credentials of the TURN stack, per realm, for the STUN client's
// long-term authenticator. A default pair (set with an empty realm) answers every
// realm that has no entry of its own: the first time such a realm is asked for, its
// key is derived from the default pair and kept, so a later change of the default
// pair does not reach it. Only user names and keys are stored per realm; the default
// password is held until a realm needs it. Never logs.
class TurnClientCredentialsManager : public Stun::IStunClientLongTermCredentialsManager
{
public:
    TurnClientCredentialsManager();
    ~TurnClientCredentialsManager() override;

    // An empty realm replaces the default pair and leaves the stored realms alone; any
    // other realm gets its own credentials, replacing what it had (also credentials
    // derived from the default pair).
    void SetCredentials(const std::string& realm, const std::string& userName, const std::string& password);

    // The realm's credentials; else, with a default user name, credentials derived
    // from the default pair and kept for the realm; else null. The transport is not
    // looked at.
    Stun::IStunCredentialsPtr GetCredentials(const Stun::StunTransportId& transportId,
                                             const std::string& realm) override;

    // Requests on transport carry the nonce of nonceTransport until the pairing is
    // cleared: a ConnectionBind on a new data connection is checked against its
    // allocation's session, whose nonce is the control connection's, and a server that
    // answers it with an error (438 for a nonce of another session) forgets the
    // connection.
    void SetNonceTransport(const Stun::StunTransportId& transport, const Stun::StunTransportId& nonceTransport);
    void ClearNonceTransport(const Stun::StunTransportId& transport);
    Stun::StunTransportId GetNonceTransport(const Stun::StunTransportId& transportId) override;

private:
    Utility::HierarchicalMutex m_mutex;
    std::map<std::string, Stun::IStunCredentialsPtr> m_credentialsByRealm;
    std::map<Stun::StunTransportId, Stun::StunTransportId> m_nonceTransports;
    std::string m_defaultUserName;
    std::string m_defaultPassword;
};

typedef boost::shared_ptr<TurnClientCredentialsManager> TurnClientCredentialsManagerPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
