#pragma once

#include "Net/Stun/IStunClient.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Turn/Client/ITurnClient.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// The TURN client over one STUN client (whose long-term authenticator the
// credentials manager feeds). Allocations live in two maps keyed by their route, one
// for UDP relays and one for TCP relays (RFC 6062, made over TCP routes only); each
// operation finds its allocation there and passes the call on. An operation whose
// route names no allocation of the kind it needs, or whose peer is of the other
// family, completes with NoTransport, posted. Writes no log lines of its own.
//
// Start, Allocate and AllocateOnNewTransport need the client owned by a shared
// pointer (they throw boost::bad_weak_ptr otherwise). Completions hold the client
// weakly: one that arrives once the client is gone runs nothing.
class TurnClient : public ITurnClient, public boost::enable_shared_from_this<TurnClient>
{
public:
    TurnClient(const Stun::IStunClientPtr& stunClient, const TurnClientCredentialsManagerPtr& credentials);
    ~TurnClient() override;

    IO::io_service& GetIoService() override;
    int GetLockLevel() override;
    // TurnClientTcpAllocation::DataConnectionLockLevel: the map and table locks on the
    // way are leaves, and the data connection's own stream channel locks at that level.
    int GetDataConnectionLockLevel() override;
    boost::optional<Stun::StunTransportId> FindAllocationRoute(const Stun::StunEndPoint& relayed) override;
    void SetCredentials(const std::string& realm, const std::string& userName, const std::string& password) override;
    void Start() override;
    void Stop() override;
    void Allocate(const Stun::StunTransportId& route, Stun::StunProtocolType transport,
                  Stun::StunAddressFamily family, const TurnAllocateCompletion& completion) override;
    void AllocateOnNewTransport(const Stun::StunAddress& local, const Stun::StunEndPoint& server,
                                Stun::StunProtocolType transport, Stun::StunAddressFamily family,
                                const TurnAllocateCompletion& completion) override;
    void AllocateOnNewTransport(const Stun::StunEndPoint& server, Stun::StunProtocolType transport,
                                Stun::StunAddressFamily family, const TurnAllocateCompletion& completion) override;
    void ReleaseAllocation(const Stun::StunTransportId& route) override;

    void CreatePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers,
                          const TurnPlainCompletion& completion) override;
    void RemovePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers) override;
    void ChannelBind(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override;
    void RemoveChannelBinding(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override;
    void AsyncReceiveFrom(const Stun::StunTransportId& route, const Utility::MutableBufferDescriptor& buffer,
                          UdpEndPoint& sender, const TurnTransferCompletion& completion) override;
    void AsyncSendTo(const Stun::StunTransportId& route, const Utility::ConstBufferDescriptor& buffer,
                     const UdpEndPoint& peer, const TurnTransferCompletion& completion) override;
    void SetConnectionAttemptHandler(const Stun::StunTransportId& route,
                                     const TurnConnectionAttemptHandler& handler) override;
    void Connect(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                 const TurnConnectionCompletion& completion) override;
    void AcceptConnection(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                          std::uint32_t connectionId, const TurnConnectionCompletion& completion) override;
    void AsyncReadSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                       const Utility::MutableBufferDescriptor& buffer,
                       const TurnTransferCompletion& completion) override;
    void AsyncWriteSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                        const Utility::ConstBufferDescriptor& buffer, const TurnTransferCompletion& completion) override;
    void AsyncShutdownWrite(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                            const TurnPlainCompletion& completion) override;
    void Close(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override;
    void Abort(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override;

    // The indication handlers Start registers.
    void OnDataIndication(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& message);
    void OnConnectionAttemptIndication(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& message);

    ITurnClientUdpAllocationPtr FindUdpAllocation(const Stun::StunTransportId& route);
    ITurnClientTcpAllocationPtr FindTcpAllocation(const Stun::StunTransportId& route);
    ITurnClientAllocationPtr FindAllocation(const Stun::StunTransportId& route);

private:
    void SendAllocateRequest(const Stun::StunTransportId& route, const Stun::IStunTransportProtocolPtr& transport,
                             Stun::StunProtocolType relay, Stun::StunAddressFamily family,
                             const TurnAllocateCompletion& completion);
    void AllocateOnUdpTransport(const Stun::IStunTransportProtocolPtr& transport, const boost::system::error_code& error,
                                const Stun::StunEndPoint& server, Stun::StunProtocolType relay,
                                Stun::StunAddressFamily family, const TurnAllocateCompletion& completion);
    void OnTransportCreated(const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& transport,
                            Stun::StunProtocolType relay, Stun::StunAddressFamily family,
                            const TurnAllocateCompletion& completion);
    void OnAllocateResponse(const Stun::StunRequestResult& result, Stun::StunProtocolType relay,
                            Stun::StunAddressFamily family, const Stun::StunFullRoutePtr& route,
                            const TurnAllocateCompletion& completion);
    void PostAllocateFailure(const TurnAllocateCompletion& completion, const boost::system::error_code& error);
    void PostTransfer(const TurnTransferCompletion& completion);
    // The route's TCP allocation when the peer is of its family.
    ITurnClientTcpAllocationPtr FindTcpAllocationFor(const Stun::StunTransportId& route,
                                                     const Stun::StunEndPoint& peer);

    Utility::HierarchicalMutex m_udpMutex;
    const TurnClientCredentialsManagerPtr m_credentials;
    const Stun::IStunClientPtr m_stunClient;
    const Stun::IStunTransportProtocolFactoryPtr m_factory;
    IO::io_service& m_ioService;
    std::map<Stun::StunTransportId, ITurnClientUdpAllocationPtr> m_udpAllocations;
    Utility::HierarchicalMutex m_tcpMutex;
    std::map<Stun::StunTransportId, ITurnClientTcpAllocationPtr> m_tcpAllocations;
};

typedef boost::shared_ptr<TurnClient> TurnClientPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
