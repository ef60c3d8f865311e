#pragma once

#include "IO/Channels/IStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Turn/Client/ITurnClientTcpAllocation.h"
#include "Net/Turn/Client/TurnClientAllocation.h"

#include <map>

namespace Tavrin {
namespace IO {
namespace Channels {
class ManagedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Sockets {
class ManagedTcpConnector;
}
namespace Turn {
namespace Client {

class TurnClientCredentialsManager;

// An allocation with a TCP relay (RFC 6062) on a TCP control connection. Each peer
// gets a data connection of its own to the server: opened by Connect (the server
// connects to the peer) or by AcceptConnection (the peer connected to the relayed
// address, announced by a ConnectionAttempt), bound to the peer by a ConnectionBind
// on that connection, then taken back from the STUN stack and from then on carrying
// only the peer's bytes. Its router reads nothing after the ConnectionBind's answer,
// so the peer's first bytes stay on the stream for the peer's reader.
//
// Every Connect and AcceptConnection completes once, posted, also when the socket
// cannot be opened or its endpoints read; an attempt whose allocation is gone part-way
// calls nothing. Close and Abort of a peer end its connection and remove it: later
// operations on the peer complete with NoTransport, posted. A new connection for a
// peer replaces the older one, which is aborted; destroying the allocation aborts
// every data connection. Connection attempts reach the handler only from peers with
// a permission. No handler runs under the allocation's locks.
class TurnClientTcpAllocation : public TurnClientAllocation, public ITurnClientTcpAllocation
{
public:
    // The level of each data connection's stream channel once it carries the peer's
    // bytes: a leaf, as are the table's lock and the TURN client's map locks that the
    // five data-connection operations take, one at a time, on their way to it.
    static constexpr int DataConnectionLockLevel = 0;

    static boost::shared_ptr<TurnClientTcpAllocation> Create(const Stun::IStunClientPtr& stunClient,
                                                             const Stun::StunTransportId& transportId,
                                                             const Stun::StunFullRoutePtr& route,
                                                             const Stun::StunEndPoint& relayed,
                                                             std::uint32_t lifetime,
                                                             const boost::shared_ptr<TurnClientCredentialsManager>&
                                                                 credentials = {});

    TurnClientTcpAllocation(const Stun::IStunClientPtr& stunClient, const Stun::StunTransportId& transportId,
                            const Stun::StunFullRoutePtr& route, const Stun::StunEndPoint& relayed,
                            std::uint32_t lifetime,
                            const boost::shared_ptr<TurnClientCredentialsManager>& credentials = {});
    ~TurnClientTcpAllocation() override;

    Stun::StunProtocolType GetTransportType() const override { return Stun::StunProtocolType::Tcp; }
    using TurnClientAllocation::Close;

    void SetConnectionAttemptHandler(const TurnConnectionAttemptHandler& handler) override;
    void OnConnectionAttempt(const Stun::StunEndPoint& peer, std::uint32_t connectionId) override;
    void AcceptConnection(const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                          const TurnConnectionCompletion& handler) override;
    void Connect(const Stun::StunEndPoint& peer, const TurnConnectionCompletion& handler) override;
    void AsyncReadSome(const Stun::StunEndPoint& peer, const Utility::MutableBufferDescriptor& buffer,
                       const TurnStreamCompletion& handler) override;
    void AsyncWriteSome(const Stun::StunEndPoint& peer, const Utility::ConstBufferDescriptor& buffer,
                        const TurnStreamCompletion& handler) override;
    void AsyncShutdownWrite(const Stun::StunEndPoint& peer, const TurnPlainCompletion& handler) override;
    void Close(const Stun::StunEndPoint& peer) override;
    void Abort(const Stun::StunEndPoint& peer) override;

    // Data connections bound now.
    std::size_t GetDataConnectionCount();
    // The peer's own stream channel, null for none: for measuring against the bare
    // connection.
    IO::Channels::IStreamChannelPtr GetDataChannel(const Stun::StunEndPoint& peer) { return FindChannel(peer); }

private:
    struct DataConnection
    {
        IO::Channels::IStreamChannelPtr channel;
        // Aborts the channel when the entry goes, unless released first.
        boost::shared_ptr<IO::Channels::ManagedStreamChannel> guard;
    };

    boost::shared_ptr<TurnClientTcpAllocation> Self();
    void PostConnected(const TurnConnectionCompletion& handler, const boost::system::error_code& error,
                       const Stun::StunEndPoint& peer);
    void OnConnectResponse(const Stun::StunRequestResult& result, const Stun::StunEndPoint& peer,
                           const TurnConnectionCompletion& handler);
    void OpenDataConnection(const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                            const TurnConnectionCompletion& handler);
    void OnDataConnected(const boost::system::error_code& error, const boost::shared_ptr<Sockets::TcpSocket>& socket,
                         const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                         const TurnConnectionCompletion& handler);
    void OnConnectionBindResponse(const Stun::StunRequestResult& result, const Stun::StunEndPoint& peer,
                                  const IO::Channels::IStreamChannelPtr& channel,
                                  const Stun::StunFullRoutePtr& dataRoute, const TurnConnectionCompletion& handler);
    void OnReclaimed(const Stun::StunEndPoint& peer, const IO::Channels::IStreamChannelPtr& channel,
                     const TurnConnectionCompletion& handler);
    IO::Channels::IStreamChannelPtr FindChannel(const Stun::StunEndPoint& peer);
    // Takes the peer's entry out of the table; empty when there is none.
    boost::optional<DataConnection> RemoveDataConnection(const Stun::StunEndPoint& peer);

    Utility::HierarchicalMutex m_dataMutex;
    const bool m_disableNagle;
    IO::io_service& m_ioService;
    std::map<Stun::StunEndPoint, DataConnection> m_dataConnections;
    const boost::shared_ptr<Sockets::ManagedTcpConnector> m_connector;
    TurnConnectionAttemptHandler m_connectionAttemptHandler;
    // Where a data connection's ConnectionBind is told to carry the control
    // connection's nonce; none in tests that build the allocation bare.
    const boost::shared_ptr<TurnClientCredentialsManager> m_credentials;
};

typedef boost::shared_ptr<TurnClientTcpAllocation> TurnClientTcpAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
