#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class ManagedStreamChannel;
typedef boost::shared_ptr<ManagedStreamChannel> ManagedStreamChannelPtr;
} // namespace Channels
} // namespace IO

namespace RemoteControl {

// The writing side of the loopback link beside its MessageChannelReader. Nothing in
// this system writes to the host: the writer only holds the connection for as long
// as its owner keeps it.
class MessageChannelWriter : public boost::enable_shared_from_this<MessageChannelWriter>
{
public:
    explicit MessageChannelWriter(const IO::Channels::ManagedStreamChannelPtr& channel);
    virtual ~MessageChannelWriter();

    MessageChannelWriter(const MessageChannelWriter&) = delete;
    MessageChannelWriter& operator=(const MessageChannelWriter&) = delete;

    // "Tavrin.Application.MessageChannelWriter".
    static const std::string& LogCategory();

private:
    IO::Channels::ManagedStreamChannelPtr m_channel;
};

} // namespace RemoteControl
} // namespace Tavrin
