/*
 * Puts tracing between the users of a message channel and the transport behind it: each operation
 * leaves its line under the channel's prefix, then goes on to the derived class's Impl function.
 * Reads, writes and shut-downs hand down the handler that ChannelTrace returns instead of the
 * caller's own.
 */
#include "IO/Channels/IMessageChannel.h"

#include "IO/Channels/ChannelTrace.h"

namespace Tavrin {
namespace IO {
namespace Channels {

IMessageChannel::IMessageChannel(const std::string& prefix)
    : m_prefix(prefix)
{
    ChannelTrace::Debug(m_prefix, "Created");
}

IMessageChannel::~IMessageChannel()
{
    // The derived part is already gone here, so no Impl operation may be called.
    ChannelTrace::Debug(m_prefix, "Destroyed");
}

void IMessageChannel::async_read_message(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    AsyncReadMessageImpl(buffer, ChannelTrace::TraceIO(m_prefix, "async_read_message", buffer.size(), handler));
}

void IMessageChannel::async_write_message(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    AsyncWriteMessageImpl(buffer, ChannelTrace::TraceIO(m_prefix, "async_write_message", buffer.size(), handler));
}

void IMessageChannel::async_shutdown_write(const SimpleHandler& handler)
{
    AsyncShutdownWriteImpl(ChannelTrace::TraceSimple(m_prefix, "async_shutdown_write", handler));
}

void IMessageChannel::close()
{
    ChannelTrace::Debug(m_prefix, "close");
    CloseImpl();
}

void IMessageChannel::abort()
{
    ChannelTrace::Debug(m_prefix, "abort");
    AbortImpl();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
