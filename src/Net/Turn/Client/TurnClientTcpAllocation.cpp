/*
 * Gives each peer of a TCP-relayed allocation its own stream to the TURN server. Connect asks the
 * server for a connection id, while AcceptConnection already has one; both then open a socket in
 * OpenDataConnection, send the ConnectionBind from OnDataConnected, take the channel back from the
 * STUN stack and enter it in m_dataConnections in OnReclaimed. Each step holds the allocation
 * weakly, so a pending one does not keep it alive. The read, write, shutdown and close calls look
 * the peer up in that table under m_dataMutex and use the channel after the lock is released.
 */
#include "Net/Turn/Client/TurnClientTcpAllocation.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Sockets/ManagedTcpConnector.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"
#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

namespace {

// The answer for a peer with no entry in the table, and for a Connect response that succeeds but
// carries no connection id.
boost::system::error_code NoTransport()
{
    return make_error_code(Stun::StunFailureCode::NoTransport);
}

} // namespace

// shared_from_this works only once a shared_ptr owns the object, which is not yet so inside the
// constructor, so Start is called here after make_shared.
TurnClientTcpAllocationPtr TurnClientTcpAllocation::Create(const Stun::IStunClientPtr& stunClient,
                                                           const Stun::StunTransportId& transportId,
                                                           const Stun::StunFullRoutePtr& route,
                                                           const Stun::StunEndPoint& relayed, std::uint32_t lifetime,
                                                           const TurnClientCredentialsManagerPtr& credentials)
{
    const TurnClientTcpAllocationPtr allocation =
        boost::make_shared<TurnClientTcpAllocation>(stunClient, transportId, route, relayed, lifetime, credentials);
    allocation->Start();
    return allocation;
}

// The Nagle setting is read once, so a later change of the configuration reaches only allocations
// made after it. The credentials may be null; OnDataConnected then skips the nonce pairing.
TurnClientTcpAllocation::TurnClientTcpAllocation(const Stun::IStunClientPtr& stunClient,
                                                 const Stun::StunTransportId& transportId,
                                                 const Stun::StunFullRoutePtr& route,
                                                 const Stun::StunEndPoint& relayed, std::uint32_t lifetime,
                                                 const TurnClientCredentialsManagerPtr& credentials)
    : TurnClientAllocation(stunClient, transportId, route, relayed, lifetime)
    , m_dataMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_disableNagle(Utility::ConfigurationManager::Instance()->InternalGet(
          Stun::StunTransportProtocolTcpFactoryBase::DisableNagleKey, true))
    , m_ioService(stunClient->GetIoService())
    , m_connector(Sockets::ManagedTcpConnector::Create())
    , m_credentials(credentials)
{
}

TurnClientTcpAllocation::~TurnClientTcpAllocation()
{
    // Connects in flight end with their sockets; their completions find us gone.
    m_connector->Close();
}

// Needs a shared_ptr to own the object already: called from the constructor or the destructor it
// would throw bad_weak_ptr.
TurnClientTcpAllocationPtr TurnClientTcpAllocation::Self()
{
    return boost::static_pointer_cast<TurnClientTcpAllocation>(shared_from_this());
}

// Counts table entries, not live streams: an entry whose stream has ended still counts until
// Close, Abort or a newer connection of the same peer removes it.
std::size_t TurnClientTcpAllocation::GetDataConnectionCount()
{
    Threading::ScopedLock lock(m_dataMutex);
    return m_dataConnections.size();
}

// The way out for each failed attempt; success is reported by OnReclaimed instead. The bind copies
// the handler, the transport id and the peer and holds no pointer to the allocation, so a posted
// failure still arrives when the allocation goes first.
void TurnClientTcpAllocation::PostConnected(const TurnConnectionCompletion& handler,
                                            const boost::system::error_code& error, const Stun::StunEndPoint& peer)
{
    boost::asio::post(m_ioService, boost::bind(handler, error, m_transportId, peer));
}

// An empty handler turns the reports off, since OnConnectionAttempt tests it before the call.
void TurnClientTcpAllocation::SetConnectionAttemptHandler(const TurnConnectionAttemptHandler& handler)
{
    Threading::ScopedLock lock(m_dataMutex);
    m_connectionAttemptHandler = handler;
}

// The handler is copied under the lock and called after it, so it may call back into this object,
// for instance AcceptConnection with the id it was given. A handler that is being replaced on
// another thread can therefore still get one last attempt.
void TurnClientTcpAllocation::OnConnectionAttempt(const Stun::StunEndPoint& peer, std::uint32_t connectionId)
{
    TurnConnectionAttemptHandler handler;
    {
        Threading::ScopedLock lock(m_dataMutex);
        handler = m_connectionAttemptHandler;
    }
    // The permission goes by address alone, so the peer's port plays no part. An attempt that
    // fails either test is dropped without a word to the server.
    if (handler && HasPermission(peer.GetAddress()))
        handler(peer, connectionId);
}

void TurnClientTcpAllocation::Connect(const Stun::StunEndPoint& peer, const TurnConnectionCompletion& handler)
{
    if (IsExpired())
        return PostConnected(handler, make_error_code(Stun::StunFailureCode::TransportBroken), peer);
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Connect);
    // SetIPEndPoint fills the serializer that Instance returns and AddAttribute takes the value
    // from it, so the two calls must stay together and in this order.
    StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
    address.SetIPEndPoint(peer.ToIPEndPoint());
    request->AddAttribute(address);
    // A shared pointer in the closure would keep the allocation alive until the server answers;
    // the weak one lets it go, and the answer is then dropped.
    const boost::weak_ptr<TurnClientTcpAllocation> weakThis = Self();
    m_stunClient->SendRequest(m_transportId, request, [weakThis, peer, handler](const Stun::StunRequestResult& result) {
        if (const TurnClientTcpAllocationPtr self = weakThis.lock())
            self->OnConnectResponse(result, peer, handler);
    });
}

void TurnClientTcpAllocation::OnConnectResponse(const Stun::StunRequestResult& result, const Stun::StunEndPoint& peer,
                                                const TurnConnectionCompletion& handler)
{
    if (const boost::system::error_code error = result.ToErrorCode())
        return PostConnected(handler, error, peer);
    // GetAttribute reads the id into this serializer, and GetValue below takes it from there.
    // Without an id there is nothing for a ConnectionBind to name, so even a successful response
    // ends the attempt.
    StunAttributeSerializerConnectionId& connectionId = *StunAttributeSerializerConnectionId::Instance();
    if (!result.response || !result.response->GetAttribute(connectionId))
        return PostConnected(handler, NoTransport(), peer);
    OpenDataConnection(peer, connectionId.GetValue(), handler);
}

// Enters the path that Connect reaches after its response: the server has already made the
// connection to the peer, and the id names it.
void TurnClientTcpAllocation::AcceptConnection(const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                                               const TurnConnectionCompletion& handler)
{
    if (IsExpired())
        return PostConnected(handler, make_error_code(Stun::StunFailureCode::TransportBroken), peer);
    OpenDataConnection(peer, connectionId, handler);
}

// Opens the socket for a second connection to the same server endpoint as the control connection.
// Each step runs only while error is clear, so the first failure is the one reported, and the
// socket closes as its last reference goes.
void TurnClientTcpAllocation::OpenDataConnection(const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                                                 const TurnConnectionCompletion& handler)
{
    const boost::asio::ip::tcp::endpoint control = m_transportId.local.ToTcpEndpoint();
    const auto socket = boost::make_shared<Sockets::TcpSocket>(m_ioService);
    boost::system::error_code error;
    socket->open(control.protocol(), error);
    // Same local address as the control connection, but port 0 lets the system pick a free port.
    // The control connection's own port cannot serve: with the same server endpoint both
    // connections would have identical address and port pairs.
    if (!error)
        socket->bind(boost::asio::ip::tcp::endpoint(control.address(), 0), error);
    // no_delay(true) turns Nagle's algorithm off, so m_disableNagle goes in as it is, without
    // negation.
    if (!error)
        socket->set_option(boost::asio::ip::tcp::no_delay(m_disableNagle), error);
    if (error)
        return PostConnected(handler, error, peer);
    // The data connection is plain TCP whatever stream the control connection runs
    // over.
    const boost::weak_ptr<TurnClientTcpAllocation> weakThis = Self();
    // The closure holds the socket, which nothing else here keeps once this method has returned.
    m_connector->AsyncConnect(socket, m_transportId.remote.ToTcpEndpoint(),
                              [weakThis, socket, peer, connectionId, handler](const boost::system::error_code& e) {
                                  if (const TurnClientTcpAllocationPtr self = weakThis.lock())
                                      self->OnDataConnected(e, socket, peer, connectionId, handler);
                              });
}

void TurnClientTcpAllocation::OnDataConnected(const boost::system::error_code& error,
                                              const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                              const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                                              const TurnConnectionCompletion& handler)
{
    if (error)
        return PostConnected(handler, error, peer);
    // A server that reset at once leaves endpoints that cannot be read: that ends
    // this attempt, not the I/O thread.
    boost::system::error_code endpointError;
    // The socket was bound to port 0, so the port really in use has to be read back before a
    // transport id can be built from it.
    const boost::asio::ip::tcp::endpoint localEndpoint = socket->local_endpoint(endpointError);
    boost::asio::ip::tcp::endpoint remoteEndpoint;
    if (!endpointError)
        remoteEndpoint = socket->remote_endpoint(endpointError);
    if (endpointError)
        return PostConnected(handler, endpointError, peer);
    const Stun::StunEndPoint local(localEndpoint);
    Stun::StunEndPoint remote(remoteEndpoint);
    // Done before the transport and the route id are built, so that both carry the same remote
    // endpoint.
    remote.ClearScopeId();
    // This one channel object serves the STUN transport first and the peer's reader and writer
    // later; the closures below carry it on to OnReclaimed.
    const IO::Channels::IStreamChannelPtr channel = boost::make_shared<Sockets::TcpStreamChannel>(socket, DataConnectionLockLevel);
    const auto transport = boost::make_shared<Stun::StunTransportProtocolRawTcpTls>(
        channel, local, remote,
        "[StunTransportRawTcpTurnData " + m_relayed.ToString() + " " + peer.ToString() + " (" + local.ToString() +
            " " + remote.ToString() + ")]");
    const Stun::StunTransportId id(local, remote);
    Stun::StunRouteOptions options;
    options.handOver = true;
    // The request's closure takes a copy, so the route outlives this method and lasts until the
    // bind is answered.
    const Stun::StunFullRoutePtr dataRoute = boost::make_shared<Stun::StunFullRoute>(m_stunClient, id, options);
    m_stunClient->AddTcpTransport(transport);
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::ConnectionBind);
    StunAttributeSerializerConnectionId& attribute = *StunAttributeSerializerConnectionId::Instance();
    attribute.SetValue(connectionId);
    request->AddAttribute(attribute);
    // The server checks the bind against the allocation's session and forgets the
    // connection on any error, so it must carry that session's nonce at its first
    // send; the pairing goes with the request's completion.
    boost::shared_ptr<void> nonceTransport;
    if (m_credentials)
    {
        // Set before SendRequest, since the first send must already find the pairing under this
        // id.
        m_credentials->SetNonceTransport(id, m_transportId);
        const TurnClientCredentialsManagerPtr credentials = m_credentials;
        // A shared_ptr runs its deleter even for a null pointer, so this one serves purely as a
        // scope guard. The pairing is cleared when the last copy of the request's closure goes,
        // whether or not it was called. The deleter holds the credentials itself and so works
        // after the allocation is gone.
        nonceTransport.reset(static_cast<void*>(nullptr),
                             [credentials, id](void*) { credentials->ClearNonceTransport(id); });
    }
    const boost::weak_ptr<TurnClientTcpAllocation> weakThis = Self();
    // nonceTransport is captured for its lifetime alone; the body does not use it.
    m_stunClient->SendRequest(id, request,
                              [weakThis, peer, channel, dataRoute, handler,
                               nonceTransport](const Stun::StunRequestResult& result) {
                                  if (const TurnClientTcpAllocationPtr self = weakThis.lock())
                                      self->OnConnectionBindResponse(result, peer, channel, dataRoute, handler);
                              });
}

void TurnClientTcpAllocation::OnConnectionBindResponse(const Stun::StunRequestResult& result,
                                                       const Stun::StunEndPoint& peer,
                                                       const IO::Channels::IStreamChannelPtr& channel,
                                                       const Stun::StunFullRoutePtr& dataRoute,
                                                       const TurnConnectionCompletion& handler)
{
    // A failure leaves the route to go with this completion, and the connection with it.
    if (const boost::system::error_code error = result.ToErrorCode())
        return PostConnected(handler, error, peer);
    const boost::weak_ptr<TurnClientTcpAllocation> weakThis = Self();
    // Until Reclaim completes the channel belongs to the STUN stack, so the table is filled in its
    // completion and not on the bind's success.
    dataRoute->Reclaim([weakThis, peer, channel, handler](const boost::system::error_code& error) {
        const TurnClientTcpAllocationPtr self = weakThis.lock();
        if (!self)
            return;
        if (error)
            return self->PostConnected(handler, error, peer);
        self->OnReclaimed(peer, channel, handler);
    });
}

void TurnClientTcpAllocation::OnReclaimed(const Stun::StunEndPoint& peer,
                                          const IO::Channels::IStreamChannelPtr& channel,
                                          const TurnConnectionCompletion& handler)
{
    // Holds the new entry before the swap and the old one after it. For a peer's first connection,
    // operator[] makes an empty entry and replaced comes back empty; for a second one, the table
    // gets the new channel and replaced leaves with the first.
    DataConnection replaced{channel, boost::make_shared<IO::Channels::ManagedStreamChannel>(channel)};
    {
        Threading::ScopedLock lock(m_dataMutex);
        std::swap(m_dataConnections[peer], replaced);
    }
    // The older connection of the peer, if any, is aborted here, outside the lock.
    replaced = DataConnection();
    // The entry is in the table by now and the lock is free, so the handler may read or write on
    // the peer at once.
    handler(boost::system::error_code(), m_transportId, peer);
}

// Returns a shared copy, so a Close or Abort on another thread cannot destroy the channel between
// this lookup and the caller's use of it.
IO::Channels::IStreamChannelPtr TurnClientTcpAllocation::FindChannel(const Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_dataMutex);
    const auto found = m_dataConnections.find(peer);
    return found == m_dataConnections.end() ? IO::Channels::IStreamChannelPtr() : found->second.channel;
}

boost::optional<TurnClientTcpAllocation::DataConnection>
TurnClientTcpAllocation::RemoveDataConnection(const Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_dataMutex);
    const auto found = m_dataConnections.find(peer);
    if (found == m_dataConnections.end())
        return boost::none;
    // The copy keeps the guard alive past the erase. Erasing the sole reference would abort the
    // stream under m_dataMutex; this way it happens in the caller, after the lock.
    DataConnection connection = found->second;
    m_dataConnections.erase(found);
    return connection;
}

// The buffer's memory stays the caller's and must last until the handler runs: asio's buffer is
// just a pointer and a size.
void TurnClientTcpAllocation::AsyncReadSome(const Stun::StunEndPoint& peer,
                                            const Utility::MutableBufferDescriptor& buffer,
                                            const TurnStreamCompletion& handler)
{
    if (const IO::Channels::IStreamChannelPtr channel = FindChannel(peer))
        return channel->async_read_some(boost::asio::mutable_buffer(buffer.data, buffer.size), handler);
    boost::asio::post(m_ioService, boost::bind(handler, NoTransport(), std::size_t(0)));
}

void TurnClientTcpAllocation::AsyncWriteSome(const Stun::StunEndPoint& peer,
                                             const Utility::ConstBufferDescriptor& buffer,
                                             const TurnStreamCompletion& handler)
{
    if (const IO::Channels::IStreamChannelPtr channel = FindChannel(peer))
        return channel->async_write_some(boost::asio::const_buffer(buffer.data, buffer.size), handler);
    boost::asio::post(m_ioService, boost::bind(handler, NoTransport(), std::size_t(0)));
}

// The entry stays in the table, so the peer's bytes can still be read after the write side has
// ended; Close or Abort removes it.
void TurnClientTcpAllocation::AsyncShutdownWrite(const Stun::StunEndPoint& peer, const TurnPlainCompletion& handler)
{
    if (const IO::Channels::IStreamChannelPtr channel = FindChannel(peer))
        return channel->async_shutdown_write(handler);
    boost::asio::post(m_ioService, boost::bind(handler, NoTransport()));
}

// Taking the entry out first makes a second Close find nothing and return, and later lookups miss
// at once.
void TurnClientTcpAllocation::Close(const Stun::StunEndPoint& peer)
{
    const boost::optional<DataConnection> connection = RemoveDataConnection(peer);
    if (!connection)
        return;
    // A graceful end: the guard must not abort the stream behind it.
    connection->guard->Release();
    connection->channel->close();
}

// The entry comes back as a temporary that dies at the end of the statement, when
// RemoveDataConnection has already released the lock.
void TurnClientTcpAllocation::Abort(const Stun::StunEndPoint& peer)
{
    // The guard aborts the stream as the entry goes.
    RemoveDataConnection(peer);
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
