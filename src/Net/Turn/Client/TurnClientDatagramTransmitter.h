#pragma once

// Datagrams through a TURN UDP allocation, for code written for a UDP socket: sends
// leave the allocation's relayed address towards the destination peer, receives
// give what peers sent to it. Every operation is the TURN client's on the route
// given at construction.
//
// The transmitter reports lock level 0 and calls the TURN client one hop later,
// posted, never inside the caller's call: a UDP transport and router over it lock
// just above the transmitter's level, below the transport manager, and the TURN
// client takes the allocation's and the STUN client's locks, which lie above the
// manager's. Close releases the allocation once; after it every operation
// completes, posted, with NoTransport and 0 bytes, also when a later allocation
// came to use the same route. Abort is Close.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"
#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClient.h"

#include <atomic>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

class TurnClientDatagramTransmitter : public Sockets::Datagrams::IDatagramTransmitter
{
public:
    TurnClientDatagramTransmitter(const ITurnClientPtr& turnClient, const Stun::StunTransportId& route);
    ~TurnClientDatagramTransmitter() override;

private:
    IO::io_service& GetIoServiceImpl() override;
    int GetLockLevelImpl() override;
    void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                              const Sockets::Datagrams::DatagramCompletion& completion) override;
    void AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                         const Sockets::Datagrams::DatagramCompletion& completion) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const ITurnClientPtr m_turnClient;
    const Stun::StunTransportId m_route;
    // Shared with the posted operations, which run after the call that made them.
    const boost::shared_ptr<std::atomic<bool>> m_closed;
};

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
