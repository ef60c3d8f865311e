#pragma once

#include "Endpoint/Components/BasicEndpointComponent.h"
#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/PeerToPeerWeakSessionMap.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Endpoint {

class IEndpointComponentRegistry;
struct EndpointNetworkConfiguration;

namespace PeerToPeer {

// The endpoint component that receives the peer-to-peer signalling from the edge and
// routes it: an initiate request to the application it names, which makes the
// responder session; transport information and terminate requests to the live
// session of their id, when they come from that session's peer (any instance of a
// Multi peer named without one). What comes from anyone else is dropped, and an
// initiate request that names a live session of another peer is refused with
// Rejected: nobody on the edge steers a session that is not theirs.
//
// Made by Create (it must be owned by a shared pointer before it is initialised).
class PeerToPeerSessionRegistry : public IPeerToPeerSessionRegistry,
                                  public BasicEndpointComponent<PeerToPeerSessionRegistry>
{
public:
    static boost::shared_ptr<PeerToPeerSessionRegistry> Create();

    // The endpoint's installer of the registry: adds a new one to the components
    // under IPeerToPeerSessionRegistry.
    static void Install(IEndpointComponentRegistry& components, const EndpointNetworkConfiguration& configuration);

    ~PeerToPeerSessionRegistry() override;

    bool HasSession(const PeerToPeerSessionId& id) override;

private:
    PeerToPeerSessionRegistry();

    void DoRegisterSessionRequestHandler(const std::string& application,
                                         const PeerToPeerSessionRequestHandler& handler) override;
    void DoRegisterSession(const IPeerToPeerSessionMessageHandlerPtr& session) override;

    void OnInitialize(const IEndpointFacilities& facilities) override;

    void OnInitiateRequest(const EndpointAddress& from, const EndpointMessageId& id, const std::string& topic,
                           const std::string& subtopic, const boost::shared_ptr<Utility::SimpleBuffer>& content);
    void OnTransportInfoRequest(const EndpointAddress& from, const EndpointMessageId& id, const std::string& topic,
                                const std::string& subtopic, const boost::shared_ptr<Utility::SimpleBuffer>& content);
    void OnTerminateRequest(const EndpointAddress& from, const EndpointMessageId& id, const std::string& topic,
                            const std::string& subtopic, const boost::shared_ptr<Utility::SimpleBuffer>& content);

    IPeerToPeerSessionMessageHandlerPtr FindSession(const PeerToPeerSessionId& id);
    // The live session of the id when from may steer it; empty (and a Debug line for
    // another sender's request) otherwise.
    IPeerToPeerSessionMessageHandlerPtr FindSessionOf(const EndpointAddress& from, const PeerToPeerSessionId& id,
                                                      const std::string& subtopic);

    Utility::HierarchicalMutex m_applicationMutex;
    Utility::HierarchicalMutex m_sessionMutex;
    IQueuedEndpointMessageSenderPtr m_sender;
    std::map<std::string, PeerToPeerSessionRequestHandler> m_applications;
    PeerToPeerWeakSessionMap m_sessions;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
