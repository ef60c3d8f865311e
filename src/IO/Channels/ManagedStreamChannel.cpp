/*
 * Runs reads and writes on byte ranges of shared buffers over a stream channel that the handle
 * owns. Single steps go straight to the channel, whole transfers through asio's composed
 * operations, and gathered writes through a loop object that keeps itself alive. The completions
 * hold the channel, and the buffer or the caller's hold, so pending work does not need the handle
 * to survive. Destroying the handle aborts the channel unless ReleaseImpl was called before.
 */
#include "IO/Channels/ManagedStreamChannel.h"

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace IO {
namespace Channels {

namespace {

// The completion handed to the channel keeps the channel and the buffer alive until
// it has run. It is copied at every step of a composed read or write (each partial
// operation wraps it in a function object again), so what it holds lives behind one
// shared pointer: a copy is a reference count, not a heap copy of the user's handler
// and everything it holds.
struct IOHandlerState
{
    IStreamChannelPtr channel;
    IManagedStreamChannel::BufferPtr buffer;
    IOHandler handler;
};

struct HoldingIOHandler
{
    boost::shared_ptr<const IOHandlerState> state;
    void operator()(const boost::system::error_code& error, std::size_t n) const { state->handler(error, n); }
};

struct SimpleHandlerState
{
    IStreamChannelPtr channel;
    SimpleHandler handler;
};

struct HoldingSimpleHandler
{
    boost::shared_ptr<const SimpleHandlerState> state;
    void operator()(const boost::system::error_code& error) const { state->handler(error); }
};

// A gathered write of every byte: gathered write-somes, each from where the one
// before ended. It keeps the channel and the caller's hold until its handler has run.
class GatheredWrite : public boost::enable_shared_from_this<GatheredWrite>
{
public:
    // Copies the buffer list, because the loop trims it as bytes go out; the memory it points into
    // is not copied and relies on hold.
    GatheredWrite(const IStreamChannelPtr& channel, const IStreamChannel::ConstBuffers& buffers,
                  const boost::shared_ptr<const void>& hold, const IOHandler& handler)
        : m_channel(channel)
        , m_remaining(buffers)
        , m_hold(hold)
        , m_handler(handler)
        , m_written(0)
    {
    }

    void Start()
    {
        // Nothing to write: success with zero bytes is posted, so the handler does not run inside
        // Start.
        if (boost::asio::buffer_size(m_remaining) == 0)
            return m_channel->get_io_service().post(
                boost::bind(&GatheredWrite::Complete, shared_from_this(), boost::system::error_code()));
        Next();
    }

private:
    void Next()
    {
        // The bound shared pointer is what keeps this object alive between steps, as
        // AsyncWriteGatheredImpl drops its own reference right after Start. The object must
        // therefore be owned by a shared_ptr.
        m_channel->async_write_some_gathered(m_remaining, boost::bind(&GatheredWrite::OnWritten, shared_from_this(),
                                                                      boost::placeholders::_1,
                                                                      boost::placeholders::_2));
    }

    void OnWritten(const boost::system::error_code& error, std::size_t n)
    {
        // Counted before the error is looked at, so bytes sent by a step that failed still reach
        // the handler's total.
        m_written += n;
        Consume(n);
        // A step that wrote nothing also ends the loop, since a channel making no progress would
        // otherwise be asked again without end. The byte count tells the handler how far the write
        // got.
        if (error || n == 0 || m_remaining.empty())
            return Complete(error);
        Next();
    }

    void Consume(std::size_t n)
    {
        // Drops the buffers that were sent whole and shortens the one sent in part. With sizes
        // {10, 20, 30} and n = 25, the 10 goes and n becomes 15; the 20 is larger, so it stays and
        // is advanced by 15, leaving {5, 30}.
        std::size_t whole = 0;
        // The comparison includes equality, so empty buffers fall out even when n has reached 0.
        // Without that, trailing empty ones would keep m_remaining from becoming empty, and one
        // more write would be started.
        while (whole < m_remaining.size() && m_remaining[whole].size() <= n)
            n -= m_remaining[whole++].size();
        m_remaining.erase(m_remaining.begin(), m_remaining.begin() + static_cast<std::ptrdiff_t>(whole));
        if (!m_remaining.empty())
            m_remaining.front() += n;
    }

    void Complete(const boost::system::error_code& error) { m_handler(error, m_written); }

    const IStreamChannelPtr m_channel;
    IStreamChannel::ConstBuffers m_remaining;
    // Never read: it exists only to keep the memory behind the buffers alive, whatever type owns
    // it.
    const boost::shared_ptr<const void> m_hold;
    const IOHandler m_handler;
    std::size_t m_written;
};

// A plain pointer and length that own nothing, so each use is paired with a completion holding the
// buffer. The range must lie within the buffer; it is not checked here.
boost::asio::mutable_buffer View(const IManagedStreamChannel::BufferPtr& buffer, std::size_t offset,
                                 std::size_t count)
{
    return boost::asio::mutable_buffer(buffer->GetData() + offset, count);
}

} // namespace

ManagedStreamChannel::ManagedStreamChannel(const IStreamChannelPtr& channel)
    : m_channel(channel)
    , m_released(false)
{
}

ManagedStreamChannel::~ManagedStreamChannel()
{
    // Outstanding completions hold the channel too, so dropping m_channel alone would not end
    // them; the abort does.
    if (!m_released)
        m_channel->abort();
}

IOHandler ManagedStreamChannel::MakeIOHandler(const BufferPtr& buffer, const IOHandler& handler) const
{
    return HoldingIOHandler{boost::make_shared<const IOHandlerState>(IOHandlerState{m_channel, buffer, handler})};
}

SimpleHandler ManagedStreamChannel::MakeSimpleHandler(const SimpleHandler& handler) const
{
    return HoldingSimpleHandler{boost::make_shared<const SimpleHandlerState>(SimpleHandlerState{m_channel, handler})};
}

IO::io_service& ManagedStreamChannel::GetIOServiceImpl()
{
    return m_channel->get_io_service();
}

int ManagedStreamChannel::GetLockLevelImpl()
{
    return m_channel->GetLockLevel();
}

void ManagedStreamChannel::AsyncReadSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                             const IOHandler& handler)
{
    m_channel->async_read_some(View(buffer, offset, count), MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncWriteSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                              const IOHandler& handler)
{
    m_channel->async_write_some(View(buffer, offset, count), MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                         const IOHandler& handler)
{
    // asio keeps only a reference to the channel, so the handler has to hold it. For a count of
    // 200000, the first step asks for all of it; if 50000 bytes arrive, the next asks for 150000.
    // An end of stream before that completes with eof and the bytes read so far.
    boost::asio::async_read(*m_channel, boost::asio::buffer(View(buffer, offset, count)),
                            IStreamChannel::transfer_all_unchunked_t(count), MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                         const CompletionCondition& condition, const IOHandler& handler)
{
    // The caller's condition may end the read before count bytes have arrived, without an error;
    // count is then only the upper limit.
    boost::asio::async_read(*m_channel, boost::asio::buffer(View(buffer, offset, count)), condition,
                            MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                          const IOHandler& handler)
{
    // Spans several write-somes, so no other write may start on the channel until the handler has
    // run, or the bytes of the two would mix.
    boost::asio::async_write(*m_channel, boost::asio::buffer(View(buffer, offset, count)),
                             IStreamChannel::transfer_all_unchunked_t(count), MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                          const CompletionCondition& condition, const IOHandler& handler)
{
    boost::asio::async_write(*m_channel, boost::asio::buffer(View(buffer, offset, count)), condition,
                             MakeIOHandler(buffer, handler));
}

void ManagedStreamChannel::AsyncWriteGatheredImpl(const IStreamChannel::ConstBuffers& buffers,
                                                  const boost::shared_ptr<const void>& hold, const IOHandler& handler)
{
    boost::make_shared<GatheredWrite>(m_channel, buffers, hold, handler)->Start();
}

void ManagedStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    m_channel->async_shutdown_write(MakeSimpleHandler(handler));
}

void ManagedStreamChannel::CloseImpl()
{
    m_channel->close();
}

void ManagedStreamChannel::AbortImpl()
{
    m_channel->abort();
}

bool ManagedStreamChannel::IsReleasedImpl()
{
    return m_released;
}

IStreamChannelPtr ManagedStreamChannel::ReleaseImpl()
{
    // Only turns off the abort in the destructor. The handle keeps its own reference, and its
    // operations still work on the channel.
    m_released = true;
    return m_channel;
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
