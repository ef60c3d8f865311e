#pragma once

// One data connection of a TCP allocation as a stream channel: every operation is
// the TURN client's on the pair (allocation route, peer). The channel has no state
// of its own: destroying it neither closes nor aborts the connection, which belongs
// to its allocation; two channels for one pair act on the same connection. For a
// route or peer without a data connection the operations complete, posted, with
// NoTransport and 0 bytes; Close and Abort then do nothing.
//
// Its lock level is that of the client's data-connection operations, which never
// reach the STUN stack: a transport over the channel may be handed to the STUN
// transport manager, whose mutex its router then ranks below.

#include "IO/Channels/IStreamChannel.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClient.h"

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

class TurnClientChannel : public IO::Channels::IStreamChannel
{
public:
    TurnClientChannel(const ITurnClientPtr& turnClient, const Stun::StunTransportId& route,
                      const Stun::StunEndPoint& peer);
    ~TurnClientChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    IO::Channels::IStreamChannel& GetLowestLayerImpl() override;
    const IO::Channels::IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const ITurnClientPtr m_turnClient;
    const Stun::StunTransportId m_route;
    const Stun::StunEndPoint m_peer;
};

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
