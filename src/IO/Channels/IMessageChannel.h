#pragma once

// An asynchronous channel that keeps message boundaries: one whole message per
// read, one whole message per write. The promises of IStreamChannel hold here as
// well (one completion per operation, never inline; end of stream as
// boost::asio::error::eof; one read and one write or shut-down at a time; outstanding
// operations complete with an error after close() or abort()), and the public
// operations write the same trace lines.

#include "IO/Channels/ChannelHandlers.h"
#include "IO/IOService.h"

#include <boost/asio/buffer.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {

class IMessageChannel : private boost::noncopyable
{
public:
    virtual ~IMessageChannel();

    IO::io_service& get_io_service() { return GetIOServiceImpl(); }
    int GetLockLevel() { return GetLockLevelImpl(); }
    // The largest message carried in one piece; the largest size_t means no limit.
    std::size_t GetMaxMessageSize() { return GetMaxMessageSizeImpl(); }

    // Reads one whole message into buffer and completes with its length; a message
    // that does not fit fails with boost::asio::error::message_size.
    void async_read_message(const boost::asio::mutable_buffer& buffer, const IOHandler& handler);
    // Sends buffer as one message and completes with the bytes sent.
    void async_write_message(const boost::asio::const_buffer& buffer, const IOHandler& handler);
    void async_shutdown_write(const SimpleHandler& handler);
    void close();
    void abort();

    const std::string& GetLogPrefix() const { return m_prefix; }

protected:
    // prefix: "[" + class name + " " + 8-character id + "] ".
    explicit IMessageChannel(const std::string& prefix);

    virtual IO::io_service& GetIOServiceImpl() = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual std::size_t GetMaxMessageSizeImpl() = 0;
    virtual void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler) = 0;
    virtual void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler) = 0;
    virtual void AsyncShutdownWriteImpl(const SimpleHandler& handler) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;

private:
    const std::string m_prefix;
};

typedef boost::shared_ptr<IMessageChannel> IMessageChannelPtr;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
