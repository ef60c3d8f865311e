/*
 * Adapts the stream channel interface to the TURN client by forwarding reads, writes, write
 * shutdown, close and abort with the stored route and peer. The caller's handler is passed on as
 * it is, so results and errors reach it from the client with nothing added here. The three members
 * are const after construction, so the forwarding takes no lock of its own.
 */
#include "Net/Turn/Client/TurnClientChannel.h"

#include "IO/Channels/ChannelTrace.h"

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

TurnClientChannel::TurnClientChannel(const ITurnClientPtr& turnClient, const Stun::StunTransportId& route,
                                     const Stun::StunEndPoint& peer)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("TurnClientChannel"))
    , m_turnClient(turnClient)
    , m_route(route)
    , m_peer(peer)
{
}

TurnClientChannel::~TurnClientChannel() = default;

IO::io_service& TurnClientChannel::GetIOServiceImpl()
{
    return m_turnClient->GetIoService();
}

// The channel names itself as the lowest layer because it holds no other stream channel: beneath
// it is the client, reached by route and peer.
IO::Channels::IStreamChannel& TurnClientChannel::GetLowestLayerImpl()
{
    return *this;
}

const IO::Channels::IStreamChannel& TurnClientChannel::GetLowestLayerImpl() const
{
    return *this;
}

int TurnClientChannel::GetLockLevelImpl()
{
    // Not the client's own level: every operation here is one on a data connection.
    return m_turnClient->GetDataConnectionLockLevel();
}

void TurnClientChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                          const IO::Channels::IOHandler& handler)
{
    // The descriptor carries just the buffer's address and size, so the caller must keep the
    // memory alive until the handler has run.
    m_turnClient->AsyncReadSome(m_route, m_peer, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                                handler);
}

void TurnClientChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                           const IO::Channels::IOHandler& handler)
{
    m_turnClient->AsyncWriteSome(m_route, m_peer, Utility::ConstBufferDescriptor(buffer.data(), buffer.size()),
                                 handler);
}

void TurnClientChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    m_turnClient->AsyncShutdownWrite(m_route, m_peer, handler);
}

void TurnClientChannel::CloseImpl()
{
    m_turnClient->Close(m_route, m_peer);
}

void TurnClientChannel::AbortImpl()
{
    m_turnClient->Abort(m_route, m_peer);
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
