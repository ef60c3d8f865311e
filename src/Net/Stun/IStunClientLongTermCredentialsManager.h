#pragma once

#include "Net/Stun/IStunCredentials.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Where the long-term authenticator gets the user name and key for a server's realm.
class IStunClientLongTermCredentialsManager : private boost::noncopyable
{
public:
    virtual ~IStunClientLongTermCredentialsManager() = default;

    // The key is the long-term key of user name, realm and password; null when there
    // are no credentials for the realm. Called from any I/O thread.
    virtual IStunCredentialsPtr GetCredentials(const StunTransportId& transportId, const std::string& realm) = 0;

    // The transport whose nonce a request on this transport carries: the transport
    // itself, unless a server holds the request to the session of another transport
    // (a TURN ConnectionBind on a data connection belongs to its allocation's control
    // connection). Called from any I/O thread.
    virtual StunTransportId GetNonceTransport(const StunTransportId& transportId) { return transportId; }
};

typedef boost::shared_ptr<IStunClientLongTermCredentialsManager> IStunClientLongTermCredentialsManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
