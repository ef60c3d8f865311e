#pragma once

#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClientUdpAllocation.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// The completion of Connect and AcceptConnection: the outcome, the allocation's route
// (on failure too) and the peer.
typedef boost::function<void(const boost::system::error_code&, const Stun::StunTransportId& route,
                             const Stun::StunEndPoint& peer)>
    TurnConnectionCompletion;
// A peer's RFC 6062 connection attempt on a TCP relay.
typedef boost::function<void(const Stun::StunEndPoint& peer, std::uint32_t connectionId)>
    TurnConnectionAttemptHandler;
typedef boost::function<void(const boost::system::error_code&, std::size_t)> TurnStreamCompletion;

// An allocation whose relayed transport is TCP (RFC 6062): one data connection to
// the server per peer, named by the peer, carrying the peer's bytes both ways once
// it is bound. Every completion is posted: none runs inside the call that started
// it. Operations on a peer without a data connection complete with NoTransport and
// 0 bytes; Close and Abort of such a peer do nothing.
class ITurnClientTcpAllocation : public virtual ITurnClientAllocation
{
public:
    // Replaces the handler that hears of connection attempts from permitted peers.
    virtual void SetConnectionAttemptHandler(const TurnConnectionAttemptHandler& handler) = 0;
    // The server announced a peer's connection (ConnectionAttempt).
    virtual void OnConnectionAttempt(const Stun::StunEndPoint& peer, std::uint32_t connectionId) = 0;
    // Opens and binds a data connection for the announced connection.
    virtual void AcceptConnection(const Stun::StunEndPoint& peer, std::uint32_t connectionId,
                                  const TurnConnectionCompletion& handler) = 0;
    // Asks the server to connect to the peer, then opens and binds the data connection.
    virtual void Connect(const Stun::StunEndPoint& peer, const TurnConnectionCompletion& handler) = 0;
    virtual void AsyncReadSome(const Stun::StunEndPoint& peer, const Utility::MutableBufferDescriptor& buffer,
                               const TurnStreamCompletion& handler) = 0;
    virtual void AsyncWriteSome(const Stun::StunEndPoint& peer, const Utility::ConstBufferDescriptor& buffer,
                                const TurnStreamCompletion& handler) = 0;
    virtual void AsyncShutdownWrite(const Stun::StunEndPoint& peer, const TurnPlainCompletion& handler) = 0;
    // Close and Abort end the peer's data connection and forget it.
    virtual void Close(const Stun::StunEndPoint& peer) = 0;
    virtual void Abort(const Stun::StunEndPoint& peer) = 0;
    using ITurnClientAllocation::Close;
};

typedef boost::shared_ptr<ITurnClientTcpAllocation> ITurnClientTcpAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
