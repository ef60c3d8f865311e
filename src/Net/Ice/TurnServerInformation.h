#pragma once

#include "Net/Ice/IceRemoteServerEndPoint.h"
#include "Utility/Text/StringTypes.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// A server that the peer-to-peer layer names for an agent, with the credentials it
// would need; the agent reads only the server.
struct TurnServerInformation
{
    TurnServerInformation(const IceRemoteServerEndPointPtr& server, const Utility::Utf8String& userName,
                          const Utility::Utf8String& password, const Utility::Utf8String& realm)
        : server(server), userName(userName), password(password), realm(realm)
    {
    }

    IceRemoteServerEndPointPtr server;
    Utility::Utf8String userName;
    Utility::Utf8String password;
    Utility::Utf8String realm;
};

typedef boost::shared_ptr<TurnServerInformation> TurnServerInformationPtr;
typedef std::vector<TurnServerInformationPtr> TurnServerInformationList;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
