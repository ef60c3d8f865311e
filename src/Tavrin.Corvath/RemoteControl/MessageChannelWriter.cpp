/*
 * Holds a shared reference to a stream channel from construction to destruction, does no I/O
 * itself, and builds its log category string once, on first use.
 */
#include "Tavrin.Corvath/RemoteControl/MessageChannelWriter.h"

#include "IO/Channels/ManagedStreamChannel.h"

namespace Tavrin {
namespace RemoteControl {

MessageChannelWriter::MessageChannelWriter(const IO::Channels::ManagedStreamChannelPtr& channel) : m_channel(channel)
{
}

MessageChannelWriter::~MessageChannelWriter() = default;

const std::string& MessageChannelWriter::LogCategory()
{
    static const std::string category = "Tavrin.Application.MessageChannelWriter";
    return category;
}

} // namespace RemoteControl
} // namespace Tavrin
