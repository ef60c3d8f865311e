#pragma once

#include "Endpoint/TcpRelay/ITcpRelayPeerSessionFactory.h"
#include "Endpoint/TcpRelay/TcpRelayError.h"
#include "Endpoint/TcpRelay/TcpRelayEvent.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueue;
class ManagedTimer;
} // namespace IO
namespace Utility {
class ISerializable;
}
namespace Net {
class ManagedStreamChannelRelay;
namespace Sockets {
class ManagedTcpAcceptor;
class TcpSocket;
} // namespace Sockets
} // namespace Net
namespace Endpoint {
namespace PeerToPeer {
class PeerToPeerSessionRawStreamChannel;
}
namespace TcpRelay {

// Creates a raw stream channel session as initiator on service, registers it with
// registry (so that the peer's answers find it) and starts it. handler gets its
// stream or the error that ended its connecting (ETIMEDOUT after connectTimeout).
boost::shared_ptr<PeerToPeer::PeerToPeerSessionRawStreamChannel> CreateInitiatorSession(
    IO::io_service& service, const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer,
    const Utility::Utf8String& application, const Utility::ISerializable& applicationContent,
    const IQueuedEndpointMessageSenderPtr& sender, const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
    const Net::WebSocketUri& relayUri, bool discoverProxy, const Utility::Utf8String& ourEndpointId,
    const Chrono::steady_clock::duration& connectTimeout, const TcpRelayConnectHandler& handler);

// The factory of the system's relay sessions: raw stream channel sessions, the
// initiator made through CreateInitiatorSession.
ITcpRelayPeerSessionFactoryPtr CreateRawStreamChannelSessionFactory();

// The owner's callback: (session id, event, error). Called one at a time, in order,
// on an I/O thread, never under the relay session's mutex. A Connect without an error
// is the only notification that others may follow; every other one is the last and
// comes at most once. After it the relay session has closed both channels and ended
// its peer-to-peer session. The owner binds a method of its own through a weak
// handler, so that a notification for an owner that is gone is dropped.
typedef boost::function<void(const PeerToPeer::PeerToPeerSessionId&, TcpRelayEvent, const boost::optional<TcpRelayError>&)>
    TcpRelaySessionHandler;

// Who may take the relay port. Any local process can connect to 127.0.0.1, so the
// one accepted connection must belong to the expected user (ours unless set) and,
// with UserAndProcess, be held by the process that the owner names through
// SetPeerProcess; a connection that comes before the process is named waits for it,
// within the listen time-out.
enum class TcpRelayPeerCheck
{
    User,
    UserAndProcess,
};

// Joins one local TCP connection to the byte stream of one peer-to-peer session: it
// creates the session (in the initiator or the responder role), listens on a loopback
// port for exactly one local connection, and once it holds both the peer's stream and
// the local connection copies bytes both ways until both directions have ended.
//
// Ends:
//  - both directions ended by end of stream: the peer's stream and the local
//    connection are closed gracefully (the peer-to-peer session ends with Success),
//    then Disconnect;
//  - a direction failed (the other then fails too): both aborted, the session
//    terminated with Aborted, then Disconnect;
//  - setting up failed: what there is aborted, the session terminated with Aborted
//    (nothing goes out when it has already ended), then Connect with the error.
// There is no public stop: the owner ends a relay session by releasing it, which
// aborts what is open and terminates the session without a notification.
//
// Made with boost::make_shared (CreateResponder) and owned by its owner alone; every
// completion holds it weakly. Its mutex is at EndpointLockLevel(2000).
class TcpRelaySession : public boost::enable_shared_from_this<TcpRelaySession>
{
public:
    // A relay over a raw stream channel session on the process-wide I/O service. The
    // relay URI, the discover-proxy flag and our endpoint id go to the session's edge
    // relay transport; in the initiator role registry registers the new session.
    // Nothing starts before Start.
    TcpRelaySession(PeerToPeer::PeerToPeerSessionRole role, const IQueuedEndpointMessageSenderPtr& sender,
                    const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry, const PeerToPeer::PeerToPeerSessionId& id,
                    const EndpointAddress& peer, const Utility::Utf8String& application,
                    const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri,
                    bool discoverProxy, const Utility::Utf8String& ourEndpointId, const TcpRelaySessionHandler& handler);
    // The same, with the peer-to-peer session from factory, on service (tests).
    TcpRelaySession(IO::io_service& service, const ITcpRelayPeerSessionFactoryPtr& factory,
                    PeerToPeer::PeerToPeerSessionRole role, const IQueuedEndpointMessageSenderPtr& sender,
                    const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry, const PeerToPeer::PeerToPeerSessionId& id,
                    const EndpointAddress& peer, const Utility::Utf8String& application,
                    const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri,
                    bool discoverProxy, const Utility::Utf8String& ourEndpointId, const TcpRelaySessionHandler& handler);
    // Aborts what is open and terminates a session that has not ended, telling no one.
    ~TcpRelaySession();

    // A new relay session in the responder role (the remote-control session passes
    // false for discoverProxy).
    static boost::shared_ptr<TcpRelaySession> CreateResponder(
        const IQueuedEndpointMessageSenderPtr& sender, const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
        const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer, const Utility::Utf8String& application,
        const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri, bool discoverProxy,
        const Utility::Utf8String& ourEndpointId, const TcpRelaySessionHandler& handler);

    TcpRelaySession(const TcpRelaySession&) = delete;
    TcpRelaySession& operator=(const TcpRelaySession&) = delete;

    // Creates the peer-to-peer session and returns it; called once. In the responder
    // role the caller hands it to the session registry.
    PeerToPeer::IPeerToPeerSessionPtr Start();

    // The user that must own the local connection; before Listen. Default: ours.
    void SetPeerUser(std::uint32_t uid);

    // Listens on 127.0.0.1 at port (0: the system chooses) for the one local
    // connection, for at most 30 s. Returns the port, or 0 when listening failed (the
    // session then stops with ListenFailed) or the session has stopped. Called at most
    // once.
    std::uint16_t Listen(std::uint16_t port, TcpRelayPeerCheck check = TcpRelayPeerCheck::User);

    // The process that must hold the local connection, for TcpRelayPeerCheck::
    // UserAndProcess: before or after Listen, once.
    void SetPeerProcess(int pid);

private:
    enum class OwnerVerdict
    {
        Accepted,
        Refused,
        AwaitProcess,
    };

    void OnSessionConnected(const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& channel);
    void OnAccept(const boost::system::error_code& error, const boost::shared_ptr<Net::Sockets::TcpSocket>& socket);
    void OnListenTimeout(const boost::system::error_code& error);
    void OnTcpToP2PCompleted(const boost::system::error_code& error, int cause, long long bytes);
    void OnP2PToTcpCompleted(const boost::system::error_code& error, int cause, long long bytes);

    // Under the mutex.
    void StartAccept();
    OwnerVerdict CheckOwner(Net::Sockets::TcpSocket& socket);
    void TakeConnection(const boost::shared_ptr<Net::Sockets::TcpSocket>& socket);
    void Refuse(const boost::shared_ptr<Net::Sockets::TcpSocket>& socket);
    void StartRelaying();
    void OnRelayCompleted(bool tcpToP2P, const boost::system::error_code& error, int cause, long long bytes);
    void Stop(const boost::optional<TcpRelayError>& error);
    void Notify(TcpRelayEvent event, const boost::optional<TcpRelayError>& error);

    mutable Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    const ITcpRelayPeerSessionFactoryPtr m_factory;
    TcpRelayPeerSessionParameters m_parameters;
    const TcpRelaySessionHandler m_handler;
    const std::string m_logPrefix;
    const bool m_disableNagle;
    // Notifications run one at a time, in order: a Disconnect never overtakes the
    // Connect before it on another I/O thread.
    const boost::shared_ptr<IO::ActorQueue> m_notifications;
    boost::shared_ptr<Net::Sockets::ManagedTcpAcceptor> m_acceptor;
    boost::shared_ptr<IO::ManagedTimer> m_listenTimer;
    PeerToPeer::IPeerToPeerSessionPtr m_session;
    IO::Channels::ManagedStreamChannelPtr m_tcpChannel;
    IO::Channels::ManagedStreamChannelPtr m_p2pChannel;
    boost::shared_ptr<Net::ManagedStreamChannelRelay> m_tcpToP2P;
    boost::shared_ptr<Net::ManagedStreamChannelRelay> m_p2pToTcp;
    // Whether each direction has ended by end of stream.
    bool m_tcpToP2PEnded;
    bool m_p2pToTcpEnded;
    std::uint32_t m_peerUser;
    TcpRelayPeerCheck m_peerCheck;
    boost::optional<int> m_peerProcess;
    // A connection of the right user, waiting for SetPeerProcess.
    boost::shared_ptr<Net::Sockets::TcpSocket> m_waitingSocket;
    bool m_started;
    bool m_listened;
    bool m_stopped;
};

typedef boost::shared_ptr<TcpRelaySession> TcpRelaySessionPtr;

} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
