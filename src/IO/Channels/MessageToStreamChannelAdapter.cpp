/*
 * Turns byte-stream reads and writes into whole-message operations on the inner channel, with at
 * most one read and one write pending at a time. A request is checked and recorded under the mutex
 * before the channel is started, and the channel's completion passes through ApplyResult before
 * the caller's handler runs outside the lock. A request answered without the channel is posted to
 * the I/O service, so its handler does not run inside the call. Reads, writes and shutdown share
 * one stored error, so a failure in one direction stops the other.
 */
#include "IO/Channels/MessageToStreamChannelAdapter.h"

#include "IO/Channels/ChannelTrace.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace IO {
namespace Channels {

using boost::placeholders::_1;
using boost::placeholders::_2;

// The mutex sits one level above the channel's because the channel is called while this mutex is
// held.
MessageToStreamChannelAdapter::MessageToStreamChannelAdapter(const IMessageChannelPtr& channel,
                                                             std::size_t messageSize)
    : IStreamChannel(ChannelTrace::MakePrefix("MessageToStreamChannelAdapter"))
    , m_mutex(TAVRIN_SOURCE_LOCATION, channel->GetLockLevel() + 1)
    , m_channel(channel)
    , m_messageSize(messageSize)
    , m_readBuffer(boost::make_shared<Utility::SimpleBuffer>(messageSize))
    , m_service(channel->get_io_service())
    , m_leftoverBegin(0)
    , m_leftoverEnd(0)
    , m_shutdownStarted(false)
    , m_error(0, boost::system::system_category())
{
}

MessageToStreamChannelAdapter::~MessageToStreamChannelAdapter() = default;

IO::io_service& MessageToStreamChannelAdapter::GetIOServiceImpl()
{
    return m_service;
}

IStreamChannel& MessageToStreamChannelAdapter::GetLowestLayerImpl()
{
    return *this;
}

const IStreamChannel& MessageToStreamChannelAdapter::GetLowestLayerImpl() const
{
    return *this;
}

int MessageToStreamChannelAdapter::GetLockLevelImpl()
{
    return m_channel->GetLockLevel() + 1;
}

void MessageToStreamChannelAdapter::PostResult(const IOHandler& handler, const boost::system::error_code& error)
{
    m_service.post(boost::bind(handler, error, std::size_t(0)));
}

// Call with the mutex held. The first stored error wins: if a write fails after a read has already
// stored an error, the write reports the read's error. End of stream is passed on unstored, so
// writes can continue after the reader has seen it.
boost::system::error_code MessageToStreamChannelAdapter::ApplyResult(const boost::system::error_code& reported)
{
    if (m_error)
        return m_error;
    if (!reported || reported == boost::asio::error::eof)
        return reported;
    m_error = reported == boost::asio::error::message_size
                  ? boost::system::errc::make_error_code(boost::system::errc::protocol_error)
                  : reported;
    m_channel->abort();
    return m_error;
}

void MessageToStreamChannelAdapter::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                                      const IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_error)
        return PostResult(handler, m_error);
    if (m_pendingRead)
        return PostResult(handler, boost::asio::error::already_started);
    if (buffer.size() == 0)
        return PostResult(handler, boost::system::error_code());
    // With a message size of 1000, a 700-byte message and a 200-byte read, bytes 200 to 700 are
    // left over. A following 600-byte read gets those 500 at once, and the one after that goes to
    // the channel. The stored error is tested earlier, so leftover bytes are no longer served once
    // the adapter has failed.
    if (m_leftoverEnd > m_leftoverBegin)
    {
        const std::size_t n = std::min(buffer.size(), m_leftoverEnd - m_leftoverBegin);
        std::memcpy(buffer.data(), m_readBuffer->GetData() + m_leftoverBegin, n);
        m_leftoverBegin += n;
        m_service.post(boost::bind(handler, boost::system::error_code(), n));
        return;
    }
    m_pendingRead = PendingRead{buffer, handler};
    StartMessageRead();
}

// Needs the mutex held, m_pendingRead set and no leftover bytes, since a buffered read overwrites
// m_readBuffer from its start.
void MessageToStreamChannelAdapter::StartMessageRead()
{
    // The bound shared pointer keeps the adapter and its read buffer alive until the channel
    // completes.
    const boost::shared_ptr<MessageToStreamChannelAdapter> self = shared_from_this();
    if (m_pendingRead->buffer.size() >= m_messageSize)
        m_channel->async_read_message(m_pendingRead->buffer,
                                      boost::bind(&MessageToStreamChannelAdapter::OnDirectRead, self, _1, _2));
    else
        m_channel->async_read_message(boost::asio::mutable_buffer(m_readBuffer->GetData(), m_messageSize),
                                      boost::bind(&MessageToStreamChannelAdapter::OnBufferedRead, self, _1, _2));
}

void MessageToStreamChannelAdapter::OnDirectRead(const boost::system::error_code& error, std::size_t n)
{
    IOHandler handler;
    boost::system::error_code result;
    {
        Threading::ScopedLock lock(m_mutex);
        result = ApplyResult(error);
        // The pending read stays in place, so the retry reuses its buffer and a second read is
        // still refused meanwhile.
        if (!result && n == 0)
            return StartMessageRead(); // an empty message: nothing for the stream
        n = result ? 0 : std::min(n, m_pendingRead->buffer.size());
        // The handler is moved out before the reset destroys it. Clearing the slot before the call
        // below lets the handler start the next read without getting already_started.
        handler.swap(m_pendingRead->handler);
        m_pendingRead.reset();
    }
    handler(result, n);
}

void MessageToStreamChannelAdapter::OnBufferedRead(const boost::system::error_code& error, std::size_t n)
{
    IOHandler handler;
    boost::system::error_code result;
    std::size_t delivered = 0;
    {
        Threading::ScopedLock lock(m_mutex);
        result = ApplyResult(error);
        if (!result && n == 0)
            return StartMessageRead(); // an empty message: nothing for the stream
        m_leftoverBegin = 0;
        // On failure or end of stream both bounds become 0, so nothing is copied and no stale
        // bytes are left for a later read.
        m_leftoverEnd = result ? 0 : std::min(n, m_messageSize);
        delivered = std::min(m_leftoverEnd, m_pendingRead->buffer.size());
        std::memcpy(m_pendingRead->buffer.data(), m_readBuffer->GetData(), delivered);
        m_leftoverBegin = delivered;
        handler.swap(m_pendingRead->handler);
        m_pendingRead.reset();
    }
    handler(result, delivered);
}

// Sends one message and may take only part of the buffer: 2500 bytes with a message size of 1000
// send the first 1000, and the caller must write the rest itself. The caller's memory is passed on
// without a copy, so it must stay valid until the handler runs.
void MessageToStreamChannelAdapter::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                                       const IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_error)
        return PostResult(handler, m_error);
    if (m_pendingWrite)
        return PostResult(handler, boost::asio::error::already_started);
    if (m_shutdownStarted)
        return PostResult(handler, boost::asio::error::shut_down);
    if (buffer.size() == 0)
        return PostResult(handler, boost::system::error_code());
    m_pendingWrite = PendingWrite{buffer, handler};
    m_channel->async_write_message(boost::asio::const_buffer(buffer.data(), std::min(buffer.size(), m_messageSize)),
                                   boost::bind(&MessageToStreamChannelAdapter::OnWrite, shared_from_this(), _1, _2));
}

void MessageToStreamChannelAdapter::OnWrite(const boost::system::error_code& error, std::size_t n)
{
    IOHandler handler;
    boost::system::error_code result;
    {
        Threading::ScopedLock lock(m_mutex);
        result = ApplyResult(error);
        handler.swap(m_pendingWrite->handler);
        m_pendingWrite.reset();
    }
    handler(result, result ? 0 : n);
}

// A shutdown is refused while a write is pending, so it cannot overtake that write's message.
// Reads are not checked and may stay pending across it.
void MessageToStreamChannelAdapter::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    boost::system::error_code refusal;
    if (m_error)
        refusal = m_error;
    else if (m_pendingWrite)
        refusal = boost::asio::error::already_started;
    else if (m_shutdownStarted)
        refusal = boost::asio::error::shut_down;
    if (refusal)
    {
        m_service.post(boost::bind(handler, refusal));
        return;
    }
    m_shutdownHandler = handler;
    // Never reset, even if the shutdown fails, so later writes and a second shutdown are refused.
    m_shutdownStarted = true;
    m_channel->async_shutdown_write(boost::bind(&MessageToStreamChannelAdapter::OnShutdown, shared_from_this(), _1));
}

void MessageToStreamChannelAdapter::OnShutdown(const boost::system::error_code& error)
{
    SimpleHandler handler;
    boost::system::error_code result;
    {
        Threading::ScopedLock lock(m_mutex);
        result = ApplyResult(error);
        handler.swap(m_shutdownHandler);
    }
    handler(result);
}

// Leaves m_error unset, so later operations still go to the channel and report whatever it
// returns.
void MessageToStreamChannelAdapter::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_channel->close();
}

void MessageToStreamChannelAdapter::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_channel->abort();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
