#pragma once

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionRegistry.h"
#include "Net/Http/IHttpClient.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSession.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Endpoint {
class IEndpoint;
}

// Where remote-control offers enter: the manager registers the application
// "TavrinRemoteControl" with the peer-to-peer session registry, follows the edge
// connection events for the channel server whose host the REST calls go to, makes
// one AgentRemoteControlSession per offer and sends the sessions' status reports.
//
// An offer is refused before anything is made, with Rejected through the edge and
// no handler for the registry, when a session of its id is already here (a second
// session would take the first one's place in the registry) or when no channel
// server is known (the session would have no server for its REST calls). A session
// is dropped when it reports that it has finished, and its status logger with it
// unless its final report is still on its way; that reply's arrival drops it then.
// So an offer that never launched a host leaves nothing behind.
//
// The handlers it leaves with the registry, the event mediator, the sessions and the
// HTTP clients hold it weakly: once the manager is gone they do nothing. Its two
// locks are at ApplicationLockLevel(0); sessions are stopped and released only
// after the lock is released, since a session's own lock is higher.
class AgentRemoteControlSessionManager
{
public:
    static const char* const ApplicationName; // "TavrinRemoteControl"

    // One session as the manager uses it (AgentRemoteControlSession).
    class ISession
    {
    public:
        virtual ~ISession() = default;
        // Starts the session's relay; the handler for the registry. Once.
        virtual Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr GetMessageHandler() = 0;
        virtual void Stop() = 0;
        virtual void KillHost() = 0;
    };
    typedef boost::shared_ptr<ISession> ISessionPtr;

    struct SessionParameters
    {
        const Utility::Utf8String& identity;
        const std::string& agentInstance;
        const std::string& agentGuid;
        const std::string& agentPassword;
        const Net::WebSocketUri& channelServer;
        const Endpoint::EndpointAddress& from;
        const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request;
        AgentRemoteControlSession::Handler finished;
        AgentRemoteControlSession::LoggingCallback logging;
    };
    typedef boost::function<ISessionPtr(const SessionParameters&)> SessionFactory;

    // What the manager works with. The endpoint's are made by ForEndpoint; tests put
    // fakes in their place.
    struct Services
    {
        Endpoint::PeerToPeer::IPeerToPeerSessionRegistryPtr registry;
        Endpoint::IEndpointEventMediatorPtr mediator;
        // Refusals of offers go through it.
        Endpoint::IQueuedEndpointMessageSenderPtr sender;
        // One client per offered session, for its status reports.
        boost::function<Net::IHttpClientPtr()> makeHttpClient;
        SessionFactory makeSession;

        // The endpoint's registry, event mediator and a queued sender of its own, new
        // HTTP clients, and AgentRemoteControlSessions over the endpoint.
        static Services ForEndpoint(const boost::shared_ptr<Endpoint::IEndpoint>& endpoint);
    };

    // AgentRemoteControlSessions, each over the services the function gives it.
    static SessionFactory MakeSessionFactory(const boost::function<AgentRemoteControlSession::Services()>& services);

    // Registers and subscribes at once. An exception from the registry or the
    // mediator leaves the constructor.
    AgentRemoteControlSessionManager(const boost::shared_ptr<Endpoint::IEndpoint>& endpoint,
                                     const Utility::Utf8String& identity, const std::string& agentInstance,
                                     const std::string& agentGuid, const std::string& agentPassword);
    AgentRemoteControlSessionManager(const Services& services, const Utility::Utf8String& identity,
                                     const std::string& agentInstance, const std::string& agentGuid,
                                     const std::string& agentPassword);
    ~AgentRemoteControlSessionManager();
    AgentRemoteControlSessionManager(const AgentRemoteControlSessionManager&) = delete;
    AgentRemoteControlSessionManager& operator=(const AgentRemoteControlSessionManager&) = delete;

    // For the process's end: StopSessions stops every session as a disconnection does
    // (the hosts hear the end and get their "ended" reports out), KillHosts then kills
    // every host still running at once, without the usual delay.
    void StopSessions();
    void KillHosts();

    // How many sessions and status loggers the manager holds.
    std::size_t GetSessionCount() const;
    std::size_t GetStatusLoggerCount() const;

    class Impl;

private:
    boost::shared_ptr<Impl> m_impl;
};

typedef boost::shared_ptr<AgentRemoteControlSessionManager> AgentRemoteControlSessionManagerPtr;

} // namespace Tavrin
