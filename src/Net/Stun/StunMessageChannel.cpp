/*
 * Passes channel operations on to the shared owner, adding the stored transport id where a call
 * concerns one transport, so buffers, errors and completion are handled there. Shutting down
 * writing is the exception: it is completed here, through the owner's io_service. Both members are
 * fixed at construction, so calls need no particular order among themselves.
 */
#include "Net/Stun/StunMessageChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "Net/Stun/IStunClientServerBase.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The owner must not be null, since the methods below dereference it unchecked; the shared pointer
// keeps it alive as long as the channel.
StunMessageChannel::StunMessageChannel(const boost::shared_ptr<IStunClientServerBase>& owner,
                                       const StunTransportId& transportId)
    : IMessageChannel(IO::Channels::ChannelTrace::MakePrefix("StunMessageChannel"))
    , m_owner(owner)
    , m_transportId(transportId)
{
}

StunMessageChannel::~StunMessageChannel() = default;

IO::io_service& StunMessageChannel::GetIOServiceImpl()
{
    return m_owner->GetIoService();
}

int StunMessageChannel::GetLockLevelImpl()
{
    return m_owner->GetLockLevel();
}

std::size_t StunMessageChannel::GetMaxMessageSizeImpl()
{
    return m_owner->GetMaxMessageSize(m_transportId);
}

// The descriptor carries just an address and a size, so the caller keeps the memory alive until
// the handler runs.
void StunMessageChannel::AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                                              const IO::Channels::IOHandler& handler)
{
    m_owner->AsyncReceiveDatagram(m_transportId, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                                  handler);
}

void StunMessageChannel::AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                                               const IO::Channels::IOHandler& handler)
{
    m_owner->AsyncSendDatagram(m_transportId, Utility::ConstBufferDescriptor(buffer.data(), buffer.size()), handler);
}

// Posting means the handler never runs inside this call, even on an io_service thread.
void StunMessageChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    // A datagram socket has no sending direction to end.
    boost::asio::post(m_owner->GetIoService(), boost::bind(handler, boost::system::error_code()));
}

void StunMessageChannel::CloseImpl()
{
    m_owner->Close(m_transportId);
}

void StunMessageChannel::AbortImpl()
{
    m_owner->Abort(m_transportId);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
