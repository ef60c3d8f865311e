#include "IO/Channels/IStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "IO/SyncOverAsync.h"
#include "IO/SyncTransfer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/thread/future.hpp>

#include <utility>

namespace Tavrin {
namespace IO {
namespace Channels {

namespace {

struct FulfilShutdown
{
    boost::shared_ptr<boost::promise<boost::system::error_code>> promise;
    void operator()(const boost::system::error_code& error) const { promise->set_value(error); }
};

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
    return WaitForTransfer(GetIOServiceImpl(), error,
                           [this, &buffer](const IOHandler& done) { AsyncReadSomeImpl(buffer, done); });
}

std::size_t IStreamChannel::WriteSomeImpl(const boost::asio::const_buffer& buffer, boost::system::error_code& error)
{
    return WaitForTransfer(GetIOServiceImpl(), error,
                           [this, &buffer](const IOHandler& done) { AsyncWriteSomeImpl(buffer, done); });
}

void IStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    boost::system::error_code error(0, boost::system::system_category());
    ShutdownWriteImpl(error);
    GetIOServiceImpl().post(boost::bind(handler, error));
}

void IStreamChannel::ShutdownWriteImpl(boost::system::error_code& error)
{
    const boost::shared_ptr<boost::promise<boost::system::error_code>> promise =
        boost::make_shared<boost::promise<boost::system::error_code>>();
    boost::unique_future<boost::system::error_code> future = promise->get_future();
    AsyncShutdownWriteImpl(FulfilShutdown{promise});
    SyncOverAsync::Instance()->Wait(GetIOServiceImpl(), future);
    error = future.get();
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
