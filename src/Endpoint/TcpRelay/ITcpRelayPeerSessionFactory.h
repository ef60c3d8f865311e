#pragma once

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSession.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/Chrono.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {

// Everything a TCP relay session hands to the peer-to-peer session it creates.
struct TcpRelayPeerSessionParameters
{
    PeerToPeer::PeerToPeerSessionRole role;
    IQueuedEndpointMessageSenderPtr sender;
    // Used in the initiator role only, to register the new session.
    PeerToPeer::IPeerToPeerSessionRegistryPtr registry;
    PeerToPeer::PeerToPeerSessionId id;
    EndpointAddress peer;
    Utility::Utf8String application;
    // The application content, serialised once.
    Utility::SimpleBuffer applicationContent;
    Net::WebSocketUri relayUri;
    bool discoverProxy;
    Utility::Utf8String ourEndpointId;
    // A session that has not connected by then reports ETIMEDOUT.
    Chrono::steady_clock::duration connectTimeout;
};

// Called at most once by the session: with its stream when it has connected, or with
// the error that ended its connecting and an empty channel.
typedef boost::function<void(const boost::system::error_code&, const IO::Channels::IStreamChannelPtr&)>
    TcpRelayConnectHandler;

// How a TCP relay session gets its peer-to-peer session: in the responder role made
// and returned (the session registry registers it and hands it the initiate request),
// in the initiator role made, registered and started. The system's factory makes raw
// stream channel sessions; tests give sessions of their own.
class ITcpRelayPeerSessionFactory : private boost::noncopyable
{
public:
    virtual ~ITcpRelayPeerSessionFactory() = default;

    PeerToPeer::IPeerToPeerSessionPtr CreateSession(IO::io_service& service,
                                                    const TcpRelayPeerSessionParameters& parameters,
                                                    const TcpRelayConnectHandler& handler)
    {
        return DoCreateSession(service, parameters, handler);
    }

private:
    virtual PeerToPeer::IPeerToPeerSessionPtr DoCreateSession(IO::io_service& service,
                                                              const TcpRelayPeerSessionParameters& parameters,
                                                              const TcpRelayConnectHandler& handler) = 0;
};

typedef boost::shared_ptr<ITcpRelayPeerSessionFactory> ITcpRelayPeerSessionFactoryPtr;

} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
