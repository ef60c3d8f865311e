/*
 * Aborts the owned message channel when its handle dies unreleased, and reads the buffer's address
 * here because the header only declares SimpleBuffer.
 */
#include "IO/Channels/ManagedMessageChannel.h"

#include "Utility/Buffers/SimpleBuffer.h"

namespace Tavrin {
namespace IO {
namespace Channels {

ManagedMessageChannel::ManagedMessageChannel(const IMessageChannelPtr& channel)
    : m_channel(channel)
    , m_released(false)
{
}

ManagedMessageChannel::~ManagedMessageChannel()
{
    if (!m_released)
        m_channel->abort();
}

unsigned char* ManagedMessageChannel::Data(const BufferPtr& buffer)
{
    return buffer->GetData();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
