/*
 * Stands in for a real message channel so that a test decides when and how each read ends. A
 * started read is stored as a buffer and a handler, and the handler also serves as the mark that a
 * read is pending. Delivering a message, delivering an error and aborting all end in Complete,
 * which clears that mark and posts the handler, so nothing runs until the service does. The public
 * counters and recorded messages show the test what reached the channel.
 */
#pragma once

// A message channel driven by the test: a read waits until the test delivers a
// message (one that does not fit the reader's buffer fails with message_size, as
// the interface says), writes are recorded one message each and complete at once,
// shut-downs complete with shutdownResult. Every completion is posted; abort()
// completes the outstanding read with operation_aborted.

#include "IO/Channels/IMessageChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeMessageChannel : public IO::Channels::IMessageChannel
{
public:
    explicit FakeMessageChannel(IO::io_service& service, int lockLevel = 3)
        : IMessageChannel("[FakeMessageChannel TESTTEST] ")
        , m_service(service)
        , m_lockLevel(lockLevel)
    {
    }

    bool HasPendingRead() const { return static_cast<bool>(m_readHandler); }
    // Completing a read does not clear the buffer, so this describes an outstanding read only
    // while HasPendingRead() is true.
    std::size_t PendingReadSize() const { return m_readBuffer.size(); }

    // A message of exactly the buffer's size still fits. With 32768 bytes of room, 32769 fail with
    // message_size, nothing is copied and 0 bytes are reported. Without a pending read this
    // throws.
    void DeliverMessage(const std::string& message)
    {
        Require();
        if (message.size() > m_readBuffer.size())
            return Complete(boost::asio::error::message_size, 0);
        std::memcpy(m_readBuffer.data(), message.data(), message.size());
        Complete(boost::system::error_code(), message.size());
    }
    void DeliverError(const boost::system::error_code& error)
    {
        Require();
        Complete(error, 0);
    }

    // Read when the operation is started, not when its completion runs, so a test must set it
    // beforehand.
    boost::system::error_code writeResult;
    boost::system::error_code shutdownResult;

    std::vector<std::string> messagesWritten;
    int reads = 0;
    int shutdowns = 0;
    int closes = 0;
    int aborts = 0;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return m_lockLevel; }
    // The largest size_t, so this channel sets no limit of its own.
    std::size_t GetMaxMessageSizeImpl() override { return std::numeric_limits<std::size_t>::max(); }

    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // Counted before the check, so a refused second read is included as well.
        ++reads;
        if (m_readHandler)
            throw std::logic_error("second read while one is pending");
        // Only a view of the caller's memory, which must stay valid until the read completes.
        m_readBuffer = buffer;
        m_readHandler = handler;
    }

    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // Copies the bytes, so the caller's buffer is not needed afterwards. The message is
        // recorded even when writeResult is an error.
        messagesWritten.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
        m_service.post(boost::bind(handler, writeResult, writeResult ? 0 : buffer.size()));
    }

    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        ++shutdowns;
        m_service.post(boost::bind(handler, shutdownResult));
    }

    void CloseImpl() override { ++closes; }

    void AbortImpl() override
    {
        ++aborts;
        // With no read pending an abort is only counted.
        if (m_readHandler)
            Complete(boost::asio::error::operation_aborted, 0);
    }

    void Require() const
    {
        if (!m_readHandler)
            throw std::logic_error("no read pending");
    }

    void Complete(const boost::system::error_code& error, std::size_t n)
    {
        IO::Channels::IOHandler handler;
        // Empties the member before posting, so the read stops being pending at once. A second
        // delivery then throws, an abort cannot complete the same read twice, and a new read may
        // be started.
        handler.swap(m_readHandler);
        m_service.post(boost::bind(handler, error, n));
    }

    // Held by reference, so the service must outlive this channel.
    IO::io_service& m_service;
    const int m_lockLevel;
    boost::asio::mutable_buffer m_readBuffer;
    IO::Channels::IOHandler m_readHandler;
};

} // namespace Testing
} // namespace Tavrin
