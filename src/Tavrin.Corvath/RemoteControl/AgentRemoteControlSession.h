#pragma once

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "IO/IOService.h"
#include "Net/Http/IHttpClient.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Process/IProcess.h"
#include "Tavrin.Corvath/RemoteControl/HostLoopbackSession.h"
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostLaunch.h"
#include "Tavrin.Corvath/RemoteControl/UserPermissionDialog.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Endpoint {
class IEndpoint;
namespace PeerToPeer {
class PeerToPeerInitiateRequestResultContentRecord;
}
} // namespace Endpoint
namespace Utility {
class IRandomByteGenerator;
}

// One remote-control session, from the peer's offer to the end of its host: it
// answers the offer through a TCP relay session in the responder role, validates the
// offer and fetches the platform's notification policy at once, informs or asks the
// console user, and once the offer is validated and approved opens the relay port,
// starts the loopback session and launches the host with both ports.
//
// Consent is the platform's to decide: the policy is fetched for every offer, since
// the offer's own policy field is the peer's word and outside the validate HMAC.
// The host starts only when the offer is validated and approved (the notice of
// policy 2 shown, or the user's answer to policies 3 and 4); a policy reply that
// fails or names no usable policy refuses the offer.
//
// Every end of a session that launched no host (validation failed, refused, a failed
// launch, the relay ended, Stop) terminates the peer-to-peer session and reports
// finished; nothing is launched after it. A launched host reports finished once it
// has exited. The finished handler runs once, posted to the session's service.
//
// Completions hold the session weakly and do nothing once it is gone. Its lock is
// at ApplicationLockLevel(100); it calls the loopback session and the callbacks
// while holding it.
class AgentRemoteControlSession
{
public:
    typedef boost::function<void()> Handler;
    typedef RemoteControl::HostLoopbackSession::LoggingCallback LoggingCallback;

    static const Chrono::steady_clock::duration DialogTimeout;        // 60 s
    static const Chrono::steady_clock::duration RejectionResultTimeout; // 10 s
    static const Chrono::steady_clock::duration ForcedTerminationDelay; // 2 s
    static const int ForcedTerminationExitCode;                       // 65535

    // The relay as the session uses it: the peer-to-peer session that answers the
    // offer, the relay's loopback port, and the host that alone may take that port.
    class IRelay
    {
    public:
        virtual ~IRelay() = default;
        virtual boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> Start() = 0;
        // The port, or 0 when the relay cannot listen (any more).
        virtual std::uint16_t Listen() = 0;
        virtual void SetHostProcess(std::int64_t pid) = 0;
        // Ends the peer-to-peer session with the reason; nothing once it has ended.
        virtual void Terminate(Endpoint::PeerToPeer::PeerToPeerTerminationReason reason) = 0;
    };
    typedef boost::shared_ptr<IRelay> IRelayPtr;

    // The loopback session with the host (HostLoopbackSession).
    class ILoopback
    {
    public:
        virtual ~ILoopback() = default;
        virtual std::uint16_t Start() = 0;
        virtual void SetHostProcessId(std::int64_t pid) = 0;
        virtual void Stop() = 0;
    };
    typedef boost::shared_ptr<ILoopback> ILoopbackPtr;

    struct RelayParameters
    {
        const Endpoint::PeerToPeer::PeerToPeerSessionId& id;
        const Endpoint::EndpointAddress& peer;
        const Utility::Utf8String& application;
        const Utility::ISerializable& content;
        const Net::WebSocketUri& relayUri;
        const Utility::Utf8String& identity;
        Endpoint::TcpRelay::TcpRelaySessionHandler handler;
    };

    // What the session works with. The endpoint's are made by ForEndpoint; tests put
    // fakes in their place.
    struct Services
    {
        IO::io_service* service = nullptr; // finished handler, forced termination
        Endpoint::IQueuedEndpointMessageSenderPtr sender;
        Net::IHttpClientPtr httpClient;
        boost::shared_ptr<Utility::IRandomByteGenerator> nonceSource;
        boost::function<IRelayPtr(const RelayParameters&)> makeRelay;
        boost::function<void(const Utility::Utf8String& title, const Utility::Utf8String& text,
                             UserPermissionDialog::Style, const Chrono::steady_clock::duration& timeout,
                             const UserPermissionDialog::ResultHandler&)>
            showDialog;
        boost::function<ILoopbackPtr(const EndpointApplication::Session&, const std::string& agentGuid,
                                     const std::string& agentPassword,
                                     const RemoteControl::HostLoopbackSession::LoopbackFailedCallback&,
                                     const LoggingCallback&)>
            makeLoopback;
        boost::function<Process::IProcessPtr(const RemoteControl::RemoteControlHostLaunchParameters&,
                                             const Process::ExitHandler&)>
            launchHost;

        // The endpoint's sender and registry, a TCP relay session, the system's alert,
        // HostLoopbackSession, the host next to our executable, the process-wide I/O
        // service and a new HTTP client.
        static Services ForEndpoint(const boost::shared_ptr<Endpoint::IEndpoint>& endpoint);
    };

    AgentRemoteControlSession(const boost::shared_ptr<Endpoint::IEndpoint>& endpoint, const Utility::Utf8String& identity,
                              const std::string& agentInstance, const std::string& agentGuid,
                              const std::string& agentPassword, const Net::WebSocketUri& channelServer,
                              const Endpoint::EndpointAddress& from,
                              const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request,
                              const Handler& finished, const LoggingCallback& logging);
    AgentRemoteControlSession(const Services& services, const Utility::Utf8String& identity,
                              const std::string& agentInstance, const std::string& agentGuid,
                              const std::string& agentPassword, const Net::WebSocketUri& channelServer,
                              const Endpoint::EndpointAddress& from,
                              const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request,
                              const Handler& finished, const LoggingCallback& logging);
    ~AgentRemoteControlSession();
    AgentRemoteControlSession(const AgentRemoteControlSession&) = delete;
    AgentRemoteControlSession& operator=(const AgentRemoteControlSession&) = delete;

    // Starts the relay's peer-to-peer session and returns it, for the registry. Once.
    boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> GetMessageHandler();
    // Ends the host: the loopback session is stopped and the host is killed unless it
    // exits within ForcedTerminationDelay of the last Stop. Before a launch it ends
    // the session.
    void Stop();
    // Kills the host at once, without the delay: for the process's end, after Stop had
    // its chance. Nothing without a host; the host's exit then finishes the session.
    void KillHost();

    class Impl;

private:
    boost::shared_ptr<Impl> m_impl;
};

} // namespace Tavrin
