#pragma once

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"
#include "Net/Sockets/UdpEndPoint.h"
#include "Net/Turn/Client/ITurnClientAllocation.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

typedef Sockets::Datagrams::DatagramCompletion TurnTransferCompletion;

// An allocation whose relayed transport is UDP: datagrams to and from peers, as Send
// and Data indications or, once a channel is bound to the peer, as ChannelData.
class ITurnClientUdpAllocation : public virtual ITurnClientAllocation
{
public:
    // Binds the next free channel number to the peer; nothing is reported: a bound
    // channel shows only in how later sends go out.
    virtual void ChannelBind(const Stun::StunEndPoint& peer) = 0;
    // Forgets the peer's channel; nothing goes to the server.
    virtual void RemoveChannelBinding(const Stun::StunEndPoint& peer) = 0;
    // The next datagram relayed from a permitted peer; buffer and sender stay valid
    // until the handler has run, which is always posted.
    virtual void AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                  const TurnTransferCompletion& handler) = 0;
    // One datagram to the peer through the relayed address. The handler gets the
    // payload bytes sent.
    virtual void AsyncSendTo(const Utility::ConstBufferDescriptor& data, const UdpEndPoint& peer,
                             const TurnTransferCompletion& handler) = 0;
    // A Data indication of this allocation: the DATA value is the length bytes at
    // offset of buffer, valid only during the call.
    virtual void OnDataReceived(const Stun::StunEndPoint& peer, const Utility::ConstBufferDescriptor& buffer,
                                std::size_t offset, std::size_t length) = 0;
};

typedef boost::shared_ptr<ITurnClientUdpAllocation> ITurnClientUdpAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
