/*
 * Forwards each operation to the inner channel, changing only the completion handlers, which are
 * wrapped so that they run in the strand. Buffers, results and errors pass through untouched, and
 * the class keeps no state about pending operations.
 */
#include "IO/Channels/StrandedStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"

namespace Tavrin {
namespace IO {
namespace Channels {

StrandedStreamChannel::StrandedStreamChannel(const IStreamChannelPtr& channel,
                                             boost::asio::io_service::strand& strand)
    : IStreamChannel(ChannelTrace::MakePrefix("StrandedStreamChannel"))
    , m_channel(channel)
    , m_strand(strand)
{
}

IO::io_service& StrandedStreamChannel::GetIOServiceImpl()
{
    return m_channel->get_io_service();
}

// Skips this decorator, so work started on the returned layer does not complete through the
// strand.
IStreamChannel& StrandedStreamChannel::GetLowestLayerImpl()
{
    return m_channel->lowest_layer();
}

const IStreamChannel& StrandedStreamChannel::GetLowestLayerImpl() const
{
    // The pointer's constness does not extend to the channel it points to, so the cast is needed
    // to select the const overload.
    return static_cast<const IStreamChannel&>(*m_channel).lowest_layer();
}

int StrandedStreamChannel::GetLockLevelImpl()
{
    return m_channel->GetLockLevel();
}

void StrandedStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    m_channel->async_read_some(buffer, m_strand.wrap(handler));
}

void StrandedStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    m_channel->async_write_some(buffer, m_strand.wrap(handler));
}

void StrandedStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    m_channel->async_shutdown_write(m_strand.wrap(handler));
}

void StrandedStreamChannel::CloseImpl()
{
    m_channel->close();
}

void StrandedStreamChannel::AbortImpl()
{
    m_channel->abort();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
