/*
 * Traces the public operations of a byte stream and forwards them to the virtual Impl functions,
 * with defaults for the gathered write, the synchronous forms and the shut-down. The synchronous
 * defaults start the asynchronous Impl function themselves and wait for it, so they bypass the
 * tracing of the public asynchronous calls. A derived class that overrides neither shut-down
 * function would recurse without end.
 */
#include "IO/Channels/IStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "IO/SyncOverAsync.h"
#include "IO/SyncTransfer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/future.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Tavrin {
namespace IO {
namespace Channels {

namespace {

// Handlers get copied but a promise can only be moved, so the copies share it through a pointer. A
// second call would throw, which is why the operation must complete exactly once.
struct FulfilShutdown
{
    boost::shared_ptr<boost::promise<boost::system::error_code>> promise;
    void operator()(const boost::system::error_code& error) const { promise->set_value(error); }
};

// The completion of a gathered write made from a copy, which it keeps alive.
struct CopiedWriteHandler
{
    boost::shared_ptr<const std::vector<std::uint8_t>> copy;
    IOHandler handler;
    void operator()(const boost::system::error_code& error, std::size_t n) const { handler(error, n); }
};

bool NotEmpty(const boost::asio::const_buffer& buffer)
{
    return buffer.size() != 0;
}

} // namespace

IStreamChannel::IStreamChannel(const std::string& prefix)
    : m_prefix(prefix)
{
    ChannelTrace::Debug(m_prefix, "Created");
}

IStreamChannel::~IStreamChannel()
{
    ChannelTrace::Debug(m_prefix, "Destroyed");
}

IStreamChannel::executor_type IStreamChannel::get_executor()
{
    return GetIOServiceImpl().get_executor();
}

void IStreamChannel::async_read_some(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    AsyncReadSomeImpl(buffer, ChannelTrace::TraceIO(m_prefix, "async_read_some", buffer.size(), handler));
}

void IStreamChannel::async_write_some(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    AsyncWriteSomeImpl(buffer, ChannelTrace::TraceIO(m_prefix, "async_write_some", buffer.size(), handler));
}

void IStreamChannel::async_write_some_gathered(const ConstBuffers& buffers, const IOHandler& handler)
{
    AsyncWriteSomeGatheredImpl(buffers, ChannelTrace::TraceIO(m_prefix, "async_write_some_gathered",
                                                              boost::asio::buffer_size(buffers), handler));
}

void IStreamChannel::async_shutdown_write(const SimpleHandler& handler)
{
    AsyncShutdownWriteImpl(ChannelTrace::TraceSimple(m_prefix, "async_shutdown_write", handler));
}

void IStreamChannel::close()
{
    ChannelTrace::Debug(m_prefix, "close");
    CloseImpl();
}

void IStreamChannel::abort()
{
    ChannelTrace::Debug(m_prefix, "abort");
    AbortImpl();
}

std::size_t IStreamChannel::ReadSomeImpl(const boost::asio::mutable_buffer& buffer, boost::system::error_code& error)
{
    // The lambda refers to the caller's buffer object, so it has to be run before this call
    // returns.
    return WaitForTransfer(GetIOServiceImpl(), error,
                           [this, &buffer](const IOHandler& done) { AsyncReadSomeImpl(buffer, done); });
}

std::size_t IStreamChannel::WriteSomeImpl(const boost::asio::const_buffer& buffer, boost::system::error_code& error)
{
    return WaitForTransfer(GetIOServiceImpl(), error,
                           [this, &buffer](const IOHandler& done) { AsyncWriteSomeImpl(buffer, done); });
}

void IStreamChannel::AsyncWriteSomeGatheredImpl(const ConstBuffers& buffers, const IOHandler& handler)
{
    const ConstBuffers::const_iterator first = std::find_if(buffers.begin(), buffers.end(), NotEmpty);
    // With nothing to send, an empty write still goes to the channel, so the handler completes by
    // the usual path.
    if (first == buffers.end())
        return AsyncWriteSomeImpl(boost::asio::const_buffer(), handler);
    // Sizes {0, 70000, 10} send the 70000 bytes uncopied and leave the 10 to the caller's next
    // write; {100, 0} sends the 100 uncopied, as nothing but an empty buffer follows.
    if (first->size() >= GatheredCopyLimit || std::find_if(first + 1, buffers.end(), NotEmpty) == buffers.end())
        return AsyncWriteSomeImpl(*first, handler);
    // A copy still held by the completion of an earlier write is left to it.
    if (!m_gatheredCopy || m_gatheredCopy.use_count() != 1)
        m_gatheredCopy = boost::make_shared<std::vector<std::uint8_t>>();
    std::vector<std::uint8_t>& copy = *m_gatheredCopy;
    // Sizes {100, 200} give a copy of 300 bytes; {40000, 40000} give 65536, that is the first
    // buffer and 25536 bytes of the second. buffer_copy stops at the smaller side, and the caller
    // sees a partial write.
    copy.resize(std::min(boost::asio::buffer_size(buffers), GatheredCopyLimit));
    boost::asio::buffer_copy(boost::asio::buffer(copy), buffers);
    // The handler's reference raises the use count above one, which keeps a later call from
    // overwriting these bytes while the write still needs them.
    AsyncWriteSomeImpl(boost::asio::buffer(copy), CopiedWriteHandler{m_gatheredCopy, handler});
}

void IStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    // Starts as success, so an implementation that only sets the error on failure reports
    // correctly.
    boost::system::error_code error(0, boost::system::system_category());
    ShutdownWriteImpl(error);
    // Posted even though the result is known, because a handler must not run inside the call that
    // started the operation.
    GetIOServiceImpl().post(boost::bind(handler, error));
}

void IStreamChannel::ShutdownWriteImpl(boost::system::error_code& error)
{
    const boost::shared_ptr<boost::promise<boost::system::error_code>> promise =
        boost::make_shared<boost::promise<boost::system::error_code>>();
    boost::unique_future<boost::system::error_code> future = promise->get_future();
    AsyncShutdownWriteImpl(FulfilShutdown{promise});
    // Waiting on the future directly could block the very I/O thread that has to run the
    // completion.
    SyncOverAsync::Instance()->Wait(GetIOServiceImpl(), future);
    error = future.get();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
