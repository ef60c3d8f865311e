/*
 * Turns each channel operation into one call on m_owner with m_transportId added, and keeps
 * neither buffer nor handler, so when and how an operation completes is decided there. The
 * io_service and the lock level come from m_owner too, while the lowest layer is the channel
 * itself, since it wraps no other channel. m_owner is dereferenced without a test, so it must not
 * be null.
 */
#include "Net/Stun/StunStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "Net/Stun/IStunClientServerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunStreamChannel::StunStreamChannel(const boost::shared_ptr<IStunClientServerBase>& owner,
                                     const StunTransportId& transportId)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("StunStreamChannel"))
    , m_owner(owner)
    , m_transportId(transportId)
{
}

StunStreamChannel::~StunStreamChannel() = default;

IO::io_service& StunStreamChannel::GetIOServiceImpl()
{
    return m_owner->GetIoService();
}

IO::Channels::IStreamChannel& StunStreamChannel::GetLowestLayerImpl()
{
    return *this;
}

const IO::Channels::IStreamChannel& StunStreamChannel::GetLowestLayerImpl() const
{
    return *this;
}

int StunStreamChannel::GetLockLevelImpl()
{
    return m_owner->GetLockLevel();
}

void StunStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                          const IO::Channels::IOHandler& handler)
{
    // The descriptor is built from the address and size alone, so the caller must keep the memory
    // valid until the handler has run.
    m_owner->AsyncReadSome(m_transportId, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), handler);
}

void StunStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                           const IO::Channels::IOHandler& handler)
{
    m_owner->AsyncWriteSome(m_transportId, Utility::ConstBufferDescriptor(buffer.data(), buffer.size()), handler);
}

void StunStreamChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    m_owner->AsyncShutdownWrite(m_transportId, handler);
}

void StunStreamChannel::CloseImpl()
{
    m_owner->Close(m_transportId);
}

void StunStreamChannel::AbortImpl()
{
    m_owner->Abort(m_transportId);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
