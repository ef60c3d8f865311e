/*
 * Joins one local TCP connection to the stream of a peer-to-peer session and copies bytes both
 * ways. Two paths run independently: Start creates the session, whose outcome arrives in
 * OnSessionConnected, and Listen accepts a connection, which must pass CheckOwner before
 * TakeConnection keeps it. Whichever path delivers its channel second starts the relaying. m_mutex
 * guards the shared state; the private helpers without a lock of their own expect the caller to
 * hold it. Failures and the end of relaying go through Stop, which acts once, and events reach the
 * owner through a queue.
 */
#include "Endpoint/TcpRelay/TcpRelaySession.h"

#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "IO/ActorQueue.h"
#include "IO/IOServiceSingleton.h"
#include "IO/Channels/ManagedStreamChannelRelay.h"
#include "IO/ManagedTimer.h"
#include "Net/Interfaces/IPAddressText.h"
#include "Net/Sockets/ManagedTcpAcceptor.h"
#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpPeerOwnerLinux.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {

namespace {

using Utility::LogLevel;

// The host must connect within this time of Listen, and the session within this
// time of its creation.
const Chrono::steady_clock::duration ListenTimeout = boost::chrono::seconds(30);
const Chrono::steady_clock::duration SessionConnectTimeout = boost::chrono::seconds(30);

void LogInfo(const std::string& text)
{
    Utility::LogAt{LogLevel::Info}(text);
}

void LogError(const boost::system::error_code& error, const std::string& text)
{
    Utility::LogAt{LogLevel::Error}(error, text);
}

void LogError(const std::string& text)
{
    Utility::LogAt{LogLevel::Error}(text);
}

// A port of a connection that may be gone already: "?" when it cannot be read.
template <typename GetEndPoint>
std::string PortText(GetEndPoint get)
{
    // The getter reports failure through this code instead of throwing, so that writing a log line
    // cannot interrupt the work around it.
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint endPoint = get(error);
    return error ? std::string("?") : std::to_string(endPoint.port());
}

// The relay's sockets stay out of the programs that this process launches meanwhile
// (the host among them): a copy held by a child would keep a refused connection or
// the listener open.
void KeepFromChildren(int fd)
{
    // The flags are read first so that the others survive the write. When they cannot be read the
    // descriptor stays as it is, and neither failure is reported, since relaying works without the
    // flag.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string LocalPortText(Net::Sockets::TcpSocket& socket)
{
    return PortText([&](boost::system::error_code& error) { return socket.local_endpoint(error); });
}

std::string RemotePortText(Net::Sockets::TcpSocket& socket)
{
    return PortText([&](boost::system::error_code& error) { return socket.remote_endpoint(error); });
}

// Chooses by role alone and keeps no state. The two roles return sessions in different conditions:
// the initiator's is already started, the responder's still waits for its request.
class RawStreamChannelSessionFactory : public ITcpRelayPeerSessionFactory
{
    PeerToPeer::IPeerToPeerSessionPtr DoCreateSession(IO::io_service& service,
                                                      const TcpRelayPeerSessionParameters& parameters,
                                                      const TcpRelayConnectHandler& handler) override
    {
        // The content was turned into bytes once, in the constructor of TcpRelaySession. This
        // wrapper presents those bytes as an ISerializable again, which is the form that
        // CreateInitiatorSession takes.
        const Utility::SerializableBuffer content{Utility::ConstBufferDescriptor(parameters.applicationContent)};
        if (parameters.role == PeerToPeer::PeerToPeerSessionRole::Initiator)
            return CreateInitiatorSession(service, parameters.id, parameters.peer, parameters.application, content,
                                          parameters.sender, parameters.registry, parameters.relayUri,
                                          parameters.discoverProxy, parameters.ourEndpointId,
                                          parameters.connectTimeout, handler);
        // The owner hands it to the session registry, which registers it and gives it
        // the initiate request.
        return PeerToPeer::PeerToPeerSessionRawStreamChannel::CreateResponder(
            service, parameters.id, parameters.peer, parameters.sender, parameters.application, content,
            parameters.relayUri, parameters.discoverProxy, parameters.ourEndpointId, parameters.connectTimeout,
            handler);
    }
};

} // namespace

// Creates the initiator's session, registers it if there is a registry, and starts it. With an
// empty registry pointer it starts unregistered. The caller gets a running session and must not
// start it again.
boost::shared_ptr<PeerToPeer::PeerToPeerSessionRawStreamChannel> CreateInitiatorSession(
    IO::io_service& service, const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer,
    const Utility::Utf8String& application, const Utility::ISerializable& applicationContent,
    const IQueuedEndpointMessageSenderPtr& sender, const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
    const Net::WebSocketUri& relayUri, bool discoverProxy, const Utility::Utf8String& ourEndpointId,
    const Chrono::steady_clock::duration& connectTimeout, const TcpRelayConnectHandler& handler)
{
    const boost::shared_ptr<PeerToPeer::PeerToPeerSessionRawStreamChannel> session =
        PeerToPeer::PeerToPeerSessionRawStreamChannel::CreateInitiator(service, id, peer, sender, application,
                                                                      applicationContent, relayUri, discoverProxy,
                                                                      ourEndpointId, connectTimeout, handler);
    // Registered before it starts, so that the peer's first answer finds it.
    if (registry)
        registry->RegisterSession(session);
    session->Start();
    return session;
}

ITcpRelayPeerSessionFactoryPtr CreateRawStreamChannelSessionFactory()
{
    return boost::make_shared<RawStreamChannelSessionFactory>();
}

// Supplies the process-wide I/O service and the raw stream channel factory, then leaves everything
// else to the constructor that takes both.
TcpRelaySession::TcpRelaySession(PeerToPeer::PeerToPeerSessionRole role, const IQueuedEndpointMessageSenderPtr& sender,
                                 const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
                                 const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer,
                                 const Utility::Utf8String& application,
                                 const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri,
                                 bool discoverProxy, const Utility::Utf8String& ourEndpointId,
                                 const TcpRelaySessionHandler& handler)
    : TcpRelaySession(IO::IOServiceSingleton::Instance()->GetIOService(), CreateRawStreamChannelSessionFactory(), role,
                      sender, registry, id, peer, application, applicationContent, relayUri, discoverProxy,
                      ourEndpointId, handler)
{
}

// Only constructs the relay in the responder role. No peer-to-peer session exists until the caller
// calls Start, and no port is open until it calls Listen.
boost::shared_ptr<TcpRelaySession> TcpRelaySession::CreateResponder(
    const IQueuedEndpointMessageSenderPtr& sender, const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
    const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer, const Utility::Utf8String& application,
    const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri, bool discoverProxy,
    const Utility::Utf8String& ourEndpointId, const TcpRelaySessionHandler& handler)
{
    return boost::make_shared<TcpRelaySession>(PeerToPeer::PeerToPeerSessionRole::Responder, sender, registry, id, peer,
                                               application, applicationContent, relayUri, discoverProxy, ourEndpointId,
                                               handler);
}

// Sets the relay up without starting anything. The application content is serialised here, so the
// reference need not outlive the call. Until told otherwise, the relay expects the connecting
// program to run under this process's own effective user, and checks the user only.
TcpRelaySession::TcpRelaySession(IO::io_service& service, const ITcpRelayPeerSessionFactoryPtr& factory,
                                 PeerToPeer::PeerToPeerSessionRole role, const IQueuedEndpointMessageSenderPtr& sender,
                                 const PeerToPeer::IPeerToPeerSessionRegistryPtr& registry,
                                 const PeerToPeer::PeerToPeerSessionId& id, const EndpointAddress& peer,
                                 const Utility::Utf8String& application,
                                 const Utility::ISerializable& applicationContent, const Net::WebSocketUri& relayUri,
                                 bool discoverProxy, const Utility::Utf8String& ourEndpointId,
                                 const TcpRelaySessionHandler& handler)
    : m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(2000))
    , m_service(service)
    , m_factory(factory)
    , m_parameters{role,
                   sender,
                   registry,
                   id,
                   peer,
                   application,
                   Utility::SerializeToBuffer(applicationContent),
                   relayUri,
                   discoverProxy,
                   ourEndpointId,
                   SessionConnectTimeout}
    , m_handler(handler)
    , m_logPrefix("[RelaySession " + id.ToString() + "] ")
    , m_disableNagle(Utility::ConfigurationManager::Instance()->InternalGet("Tavrin.Library.Net.Stun.DisableNagle", true))
    , m_notifications(boost::make_shared<IO::ActorQueue>(service))
    , m_listenTimer(IO::ManagedTimer::Create(service))
    , m_tcpToP2PEnded(false)
    , m_p2pToTcpEnded(false)
    , m_peerUser(static_cast<std::uint32_t>(::geteuid()))
    , m_peerCheck(TcpRelayPeerCheck::User)
    , m_started(false)
    , m_listened(false)
    , m_stopped(false)
{
    LogInfo(m_logPrefix + "Created");
}

// Can be reached without Stop, even while accepting or relaying, because the callbacks are bound
// weakly and do not keep the relay alive. No event is posted from here: an owner that drops the
// relay hears nothing more about how it ended.
TcpRelaySession::~TcpRelaySession()
{
    // Members go in the reverse of their order: relays, channels (aborted), the
    // session, the timer, the acceptor. A session that never connected has no
    // channel whose abort would tell the peer, so it is told here.
    if (!m_stopped && m_session)
        m_session->Terminate(PeerToPeer::PeerToPeerTerminationReason::Aborted);
}

// Creates the peer-to-peer session on the first call; later calls return that same session and
// create no second one. It does not depend on Listen, and the two may be called in either order.
PeerToPeer::IPeerToPeerSessionPtr TcpRelaySession::Start()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_started)
        return m_session;
    m_started = true;
    // The binding is weak because m_session holds the peer-to-peer session, which is given this
    // handler: a strong reference back would make a cycle in which neither could be freed.
    const TcpRelayConnectHandler connected =
        boost::bind(&TcpRelaySession::OnSessionConnected, Utility::WeakHandler<TcpRelaySession>(this),
                    boost::placeholders::_1, boost::placeholders::_2);
    m_session = m_factory->CreateSession(m_service, m_parameters, connected);
    return m_session;
}

// Replaces the default user, the effective one of this process. It affects only checks made
// afterwards, so it has to come before Listen if every connection is to be held to it. A
// connection still waiting for its process is checked again later, against the new value.
void TcpRelaySession::SetPeerUser(std::uint32_t uid)
{
    Threading::ScopedLock lock(m_mutex);
    m_peerUser = uid;
}

// Names the process that must hold the connection. The first pid counts and later ones are
// ignored. It may come before or after the connection: if one is already waiting, it is decided
// here, otherwise OnAccept finds the pid when it checks.
void TcpRelaySession::SetPeerProcess(int pid)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_peerProcess)
        return;
    m_peerProcess = pid;
    if (m_stopped || !m_waitingSocket)
        return;
    // The slot is emptied because the socket is either taken or closed below. CheckOwner runs in
    // full again, as the owner may have changed or gone during the wait. With the pid now set it
    // cannot answer AwaitProcess, so anything but Accepted means refusal.
    const boost::shared_ptr<Net::Sockets::TcpSocket> socket = m_waitingSocket;
    m_waitingSocket.reset();
    if (CheckOwner(*socket) == OwnerVerdict::Accepted)
        TakeConnection(socket);
    else
        Refuse(socket);
}

// Receives the outcome of the session that Start created. Success stores the channel, and relaying
// begins here only if the TCP side is already present; otherwise TakeConnection begins it later.
void TcpRelaySession::OnSessionConnected(const boost::system::error_code& error,
                                         const IO::Channels::IStreamChannelPtr& channel)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
    {
        // Nobody will relay it: end it, which ends the session.
        if (channel)
            channel->abort();
        return;
    }
    // A missing channel counts as a failure even without an error code, since there would be
    // nothing to relay.
    if (error || !channel)
    {
        LogError(error, m_logPrefix + "P2P session connect failed");
        // PeerOffline is singled out so that the owner can tell an absent peer from any other
        // failure to connect.
        const bool offline =
            error == PeerToPeer::MakeTerminationReasonErrorCode(PeerToPeer::PeerToPeerTerminationReason::PeerOffline);
        Stop(offline ? TcpRelayError::SessionPeerOffline : TcpRelayError::SessionConnectFailed);
        return;
    }
    LogInfo(m_logPrefix + "P2P connection established");
    m_p2pChannel = boost::make_shared<IO::Channels::ManagedStreamChannel>(channel);
    if (m_tcpChannel)
        StartRelaying();
}

// Opens the listening socket and returns its port, or 0 on failure. It works once: a second call,
// or one after Stop, returns 0 and posts no event, whereas a failure to open, bind or listen also
// reaches the owner as a Connect event with ListenFailed.
std::uint16_t TcpRelaySession::Listen(std::uint16_t port, TcpRelayPeerCheck check)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped || m_listened)
        return 0;
    m_listened = true;
    m_peerCheck = check;

    const Net::Sockets::TcpAcceptorPtr acceptor = boost::make_shared<Net::Sockets::TcpAcceptor>(m_service);
    boost::system::error_code error;
    acceptor->open(boost::asio::ip::tcp::v4(), error);
    if (error)
    {
        LogError(error, m_logPrefix + "Listen socket open failed");
        Stop(TcpRelayError::ListenFailed);
        return 0;
    }
    // Done straight after opening, before the port is bound, to keep short the time in which a
    // program launched by another thread could inherit the descriptor.
    KeepFromChildren(acceptor->native_handle());
    // Bound to the loopback address, so only programs on this machine can reach the port.
    acceptor->bind(boost::asio::ip::tcp::endpoint(Net::IPAddressFromString("127.0.0.1"), port), error);
    if (error)
    {
        LogError(error, m_logPrefix + "Listen socket bind failed");
        Stop(TcpRelayError::ListenFailed);
        return 0;
    }
    // One pending connection, not the system's maximum: only the host is expected.
    acceptor->listen(1, error);
    if (error)
    {
        LogError(error, m_logPrefix + "Listen socket listen failed");
        Stop(TcpRelayError::ListenFailed);
        return 0;
    }
    // The port is read back from the socket because the caller may pass 0, which lets the system
    // choose. Listen(0, check) might thus bind 40123 and return 40123, the number the host has to
    // be given.
    const std::uint16_t bound = acceptor->local_endpoint(error).port();
    LogInfo(m_logPrefix + "Listening on port " + std::to_string(bound));

    m_acceptor = boost::make_shared<Net::Sockets::ManagedTcpAcceptor>(acceptor);
    StartAccept();
    // Armed once for the whole search for a connection. Refusals do not extend it, and the wait
    // for SetPeerProcess counts against it too.
    m_listenTimer->ExpiresFromNow(ListenTimeout);
    m_listenTimer->AsyncWait(Utility::WeakMethod<TcpRelaySession, void (TcpRelaySession::*)(
                                 const boost::system::error_code&)>(this, &TcpRelaySession::OnListenTimeout));
    return bound;
}

// Waits for one connection. Needs m_acceptor to be set and the lock to be held. The socket is
// bound into the handler, which keeps it alive until the accept completes.
void TcpRelaySession::StartAccept()
{
    const boost::shared_ptr<Net::Sockets::TcpSocket> socket = boost::make_shared<Net::Sockets::TcpSocket>(m_service);
    m_acceptor->AsyncAccept(*socket, boost::bind(&TcpRelaySession::OnAccept, Utility::WeakHandler<TcpRelaySession>(this),
                                                 boost::placeholders::_1, socket));
}

// Handles the end of one accept. A failed accept ends the whole set-up, whereas a connection of
// the wrong owner is merely closed and the next one awaited.
void TcpRelaySession::OnAccept(const boost::system::error_code& error,
                               const boost::shared_ptr<Net::Sockets::TcpSocket>& socket)
{
    Threading::ScopedLock lock(m_mutex);
    // An accept that was pending when the acceptor was dropped may still deliver its result; by
    // then it no longer matters.
    if (m_stopped || !m_acceptor)
        return;
    if (error)
    {
        IO::CancelTimerQuietly(*m_listenTimer);
        m_acceptor.reset();
        LogError(error, m_logPrefix + "Accept failed");
        Stop(TcpRelayError::AcceptFailed);
        return;
    }
    // The listener's flag does not carry over to accepted sockets on Linux, so each one needs its
    // own.
    KeepFromChildren(socket->native_handle());
    switch (CheckOwner(*socket))
    {
    case OwnerVerdict::Accepted:
        TakeConnection(socket);
        break;
    case OwnerVerdict::Refused:
        Refuse(socket);
        break;
    case OwnerVerdict::AwaitProcess:
        // No further accept until the process is named: the backlog keeps the next.
        LogInfo(m_logPrefix + "Accept waits for the peer process, remote port=" + RemotePortText(*socket));
        m_waitingSocket = socket;
        break;
    }
}

// Decides whether a connection comes from the expected program. The user is tested before the
// process, so a stranger is turned away at once and never occupies the waiting slot. With
// m_peerUser 1000, a socket owned by 1001 is Refused; one owned by 1000 is Accepted under the User
// check, and otherwise gives AwaitProcess until a pid is known.
TcpRelaySession::OwnerVerdict TcpRelaySession::CheckOwner(Net::Sockets::TcpSocket& socket)
{
    const std::string port = RemotePortText(socket);
    boost::system::error_code error;
    const boost::optional<Net::Sockets::TcpPeerOwner> owner = Net::Sockets::FindTcpPeerOwnerLinux(socket, error);
    // A failed lookup counts as a refusal: a connection whose owner is unknown is never relayed.
    if (error)
    {
        LogError(error, m_logPrefix + "Accept refused, remote port=" + port + ": its owner cannot be looked up");
        return OwnerVerdict::Refused;
    }
    if (!owner)
    {
        LogError(m_logPrefix + "Accept refused, remote port=" + port + ": no process holds it");
        return OwnerVerdict::Refused;
    }
    if (owner->uid != m_peerUser)
    {
        LogError(m_logPrefix + "Accept refused, remote port=" + port + ": owned by user " +
                 std::to_string(owner->uid) + ", not " + std::to_string(m_peerUser));
        return OwnerVerdict::Refused;
    }
    // Matching the user is enough for this check, even if a pid has been set.
    if (m_peerCheck == TcpRelayPeerCheck::User)
        return OwnerVerdict::Accepted;
    if (!m_peerProcess)
        return OwnerVerdict::AwaitProcess;
    // The right user is not sufficient here: the socket, identified by its inode, must be held by
    // the named process itself.
    if (!Net::Sockets::IsSocketHeldByProcessLinux(*m_peerProcess, owner->inode))
    {
        LogError(m_logPrefix + "Accept refused, remote port=" + port + ": not held by process " +
                 std::to_string(*m_peerProcess));
        return OwnerVerdict::Refused;
    }
    return OwnerVerdict::Accepted;
}

// Closes this connection only. The relay stays alive and no event is posted, so the owner sees a
// refusal only as a time-out, should no acceptable connection follow.
void TcpRelaySession::Refuse(const boost::shared_ptr<Net::Sockets::TcpSocket>& socket)
{
    boost::system::error_code ignored;
    socket->close(ignored);
    // Listening goes on, still within the time-out armed by Listen.
    if (m_acceptor)
        StartAccept();
}

// Makes the checked connection the relay's TCP side. Called from OnAccept, or from SetPeerProcess
// for a connection that had to wait. Relaying begins here only if the peer-to-peer side is already
// connected.
void TcpRelaySession::TakeConnection(const boost::shared_ptr<Net::Sockets::TcpSocket>& socket)
{
    // Whatever happens next, no second connection is ever accepted.
    IO::CancelTimerQuietly(*m_listenTimer);
    m_acceptor.reset();

    boost::system::error_code error;
    socket->set_option(boost::asio::ip::tcp::no_delay(m_disableNagle), error);
    // m_tcpChannel is still empty at this point, so Stop reports a failed set-up and not a
    // Disconnect.
    if (error)
    {
        LogError(error, m_logPrefix + "Accept socket set nagle failed");
        Stop(TcpRelayError::AcceptFailed);
        return;
    }
    LogInfo(m_logPrefix + "Accept successful, local port=" + LocalPortText(*socket) +
            " remote port=" + RemotePortText(*socket));
    m_tcpChannel = boost::make_shared<IO::Channels::ManagedStreamChannel>(
        boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
    if (m_p2pChannel)
        StartRelaying();
}

// Ends the set-up when no connection was taken in time. One still waiting for its process does not
// count as taken, and Stop drops it.
void TcpRelaySession::OnListenTimeout(const boost::system::error_code& error)
{
    // A cancelled timer completes with an error, which is no time-out.
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    // The timer may expire just before TakeConnection cancels it, with this handler already
    // waiting for the lock. The connection taken meanwhile must then survive.
    if (m_stopped || m_tcpChannel)
        return;
    LogError(m_logPrefix + " Listen timed out");
    Stop(TcpRelayError::AcceptFailed);
}

// Needs both channels and the lock. It runs once at most, because each side is set only once and
// only the second to arrive calls it.
void TcpRelaySession::StartRelaying()
{
    // Posted before the relays start, so that Connect is queued ahead of the Disconnect that their
    // end will bring.
    Notify(TcpRelayEvent::Connect, boost::none);
    m_tcpToP2P = boost::make_shared<Net::ManagedStreamChannelRelay>(
        m_service, m_tcpChannel, m_p2pChannel,
        boost::bind(&TcpRelaySession::OnTcpToP2PCompleted, Utility::WeakHandler<TcpRelaySession>(this),
                    boost::placeholders::_1, boost::placeholders::_2, boost::placeholders::_3),
        nullptr);
    m_p2pToTcp = boost::make_shared<Net::ManagedStreamChannelRelay>(
        m_service, m_p2pChannel, m_tcpChannel,
        boost::bind(&TcpRelaySession::OnP2PToTcpCompleted, Utility::WeakHandler<TcpRelaySession>(this),
                    boost::placeholders::_1, boost::placeholders::_2, boost::placeholders::_3),
        nullptr);
    // Both relay members are set before either starts, because OnRelayCompleted takes an empty one
    // to mean that its direction has ended.
    m_tcpToP2P->Start();
    m_p2pToTcp->Start();
    LogInfo(m_logPrefix + "Relaying started");
}

// This and its counterpart below take the lock and add the direction, which the relay's own
// callback does not tell. Completions wait here while StartRelaying or Stop is still at work.
void TcpRelaySession::OnTcpToP2PCompleted(const boost::system::error_code& error, int cause, long long bytes)
{
    Threading::ScopedLock lock(m_mutex);
    OnRelayCompleted(true, error, cause, bytes);
}

void TcpRelaySession::OnP2PToTcpCompleted(const boost::system::error_code& error, int cause, long long bytes)
{
    Threading::ScopedLock lock(m_mutex);
    OnRelayCompleted(false, error, cause, bytes);
}

// Records the end of one direction. If the local program closes first, TCP to P2P ends with eof
// and m_tcpToP2PEnded becomes true, but m_p2pToTcp is still set and goes on. When that ends with
// eof as well, both members are empty, and Stop finds both flags true and closes gracefully.
void TcpRelaySession::OnRelayCompleted(bool tcpToP2P, const boost::system::error_code& error, int cause,
                                       long long bytes)
{
    // Stop has already dropped both relays and reported the end, so a late completion has nothing
    // to add.
    if (m_stopped)
        return;
    (tcpToP2P ? m_tcpToP2P : m_p2pToTcp).reset();
    LogInfo(m_logPrefix + (tcpToP2P ? "TCP to P2P completed: " : "P2P to TCP completed: ") + std::to_string(bytes) +
            " bytes transferred");
    // End of stream is the normal end of a direction. Any other result leaves the flag false,
    // which later rules out the graceful close.
    const bool endOfStream = error == boost::asio::error::eof;
    (tcpToP2P ? m_tcpToP2PEnded : m_p2pToTcpEnded) = endOfStream;
    if (!endOfStream)
    {
        // The cause tells which end of the copy failed. A read fails at the source and a write at
        // the destination, so a write error from TCP to P2P is logged as the P2P side's.
        if (cause == Net::ManagedStreamChannelRelay::Read)
            LogError(error, m_logPrefix + (tcpToP2P ? "TCP read failed" : "P2P read failed"));
        else if (cause == Net::ManagedStreamChannelRelay::Write)
            LogError(error, m_logPrefix + (tcpToP2P ? "P2P write failed" : "TCP write failed"));
    }
    // Relaying ends only when both directions have: one that ended by end of stream
    // leaves the other running (a half-close), and one that failed has aborted the
    // other's source, so that one ends too.
    if (!m_tcpToP2P && !m_p2pToTcp)
        Stop(boost::none);
}

// Ends the relay for good and posts the last event; only the first call has an effect. The owner
// gets Connect with an error if set-up failed, or Disconnect without one if relaying had run.
void TcpRelaySession::Stop(const boost::optional<TcpRelayError>& error)
{
    if (m_stopped)
        return;
    // Both channels present means that relaying had started. This has to be worked out before the
    // channels are dropped below.
    const TcpRelayEvent event = m_p2pChannel && m_tcpChannel ? TcpRelayEvent::Disconnect : TcpRelayEvent::Connect;
    // Both directions ended by end of stream, each shutdown done (the peer's stream
    // completes it only once the peer has acknowledged our end): close gracefully, so
    // that no byte in flight is lost and the session ends with Success.
    const bool clean = event == TcpRelayEvent::Disconnect && m_tcpToP2PEnded && m_p2pToTcpEnded;
    // Set before anything is torn down, so that callbacks set off by the teardown find the relay
    // stopped and return.
    m_stopped = true;

    m_acceptor.reset();
    m_waitingSocket.reset();
    m_tcpToP2P.reset();
    m_p2pToTcp.reset();
    if (clean)
    {
        // The streams are taken out of their handles and closed here, so that the resets below do
        // not abort them.
        m_tcpChannel->Release()->close();
        m_p2pChannel->Release()->close();
    }
    // Dropping the last handle of a channel aborts it; aborting the peer's stream
    // terminates the session with Aborted.
    m_tcpChannel.reset();
    m_p2pChannel.reset();
    IO::CancelTimerQuietly(*m_listenTimer);
    // A session that never connected (or whose stream is held elsewhere) ends here;
    // one that has ended already sends nothing.
    if (!clean && m_session)
        m_session->Terminate(PeerToPeer::PeerToPeerTerminationReason::Aborted);
    Notify(event, error);
}

// Hands the event to the queue instead of calling the handler directly, since the callers hold
// m_mutex and the owner may want to call back into the relay. The bound call carries copies of the
// handler, the id and the event, and so does not touch the relay's members when it runs.
void TcpRelaySession::Notify(TcpRelayEvent event, const boost::optional<TcpRelayError>& error)
{
    m_notifications->Post(boost::bind(m_handler, m_parameters.id, event, error));
}

} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
