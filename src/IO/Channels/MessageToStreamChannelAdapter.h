#pragma once

// A stream channel over a message channel: each write sends one message of at most
// the message size, each message read feeds the stream's reads. A read whose buffer
// holds a whole message goes straight into it; smaller reads go through an internal
// buffer of the message size and the rest of that message is served from memory
// before the channel is asked again.
//
// Empty messages carry no stream bytes and are skipped: a read completes with
// success only once it has at least one byte (asio's composed reads take a
// zero-byte success for the end of the transfer).
//
// A failure of the message channel other than end of stream is stored and poisons
// the adapter: the channel is aborted and every later operation fails at once with
// that error (a message too large for the buffer becomes errc::protocol_error). End
// of stream reaches the reader without being stored. Use it only through
// IStreamChannel; made with boost::make_shared.

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace IO {
namespace Channels {

class MessageToStreamChannelAdapter : public IStreamChannel,
                                      public boost::enable_shared_from_this<MessageToStreamChannelAdapter>
{
public:
    // messageSize: the largest message written and the size of the internal buffer.
    MessageToStreamChannelAdapter(const IMessageChannelPtr& channel, std::size_t messageSize);
    ~MessageToStreamChannelAdapter() override;

private:
    struct PendingRead
    {
        boost::asio::mutable_buffer buffer;
        IOHandler handler;
    };
    struct PendingWrite
    {
        boost::asio::const_buffer buffer;
        IOHandler handler;
    };

    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    // Under the mutex.
    void StartMessageRead();
    boost::system::error_code ApplyResult(const boost::system::error_code& reported);
    void OnDirectRead(const boost::system::error_code& error, std::size_t n);
    void OnBufferedRead(const boost::system::error_code& error, std::size_t n);
    void OnWrite(const boost::system::error_code& error, std::size_t n);
    void OnShutdown(const boost::system::error_code& error);
    void PostResult(const IOHandler& handler, const boost::system::error_code& error);

    Utility::HierarchicalMutex m_mutex;
    const IMessageChannelPtr m_channel;
    const std::size_t m_messageSize;
    const boost::shared_ptr<Utility::SimpleBuffer> m_readBuffer;
    IO::io_service& m_service;
    boost::optional<PendingRead> m_pendingRead;
    boost::optional<PendingWrite> m_pendingWrite;
    SimpleHandler m_shutdownHandler;
    std::size_t m_leftoverBegin;
    std::size_t m_leftoverEnd;
    bool m_shutdownStarted;
    boost::system::error_code m_error;
};

} // namespace Channels
} // namespace IO
} // namespace Tavrin
