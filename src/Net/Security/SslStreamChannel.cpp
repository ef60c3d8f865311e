#include "Net/Security/SslStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "IO/Channels/StrandedStreamChannel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Security {

using IO::Channels::IOHandler;
using IO::Channels::SimpleHandler;

namespace {

// One TLS record's worth of plaintext per SSL_write keeps a record inside the pair.
constexpr std::size_t MaxPlaintextPerWrite = 16384;

} // namespace

struct SslStreamChannel::Pump
{
    Pump() : inBuffer(RecordBufferSize), outBuffer(RecordBufferSize) {}

    bool reading = false;
    boost::asio::mutable_buffer readBuffer;
    IOHandler readHandler;

    bool writing = false;
    boost::asio::const_buffer writeBuffer;
    IOHandler writeHandler;
    std::size_t writeAccepted = 0;

    bool shuttingDown = false;
    SimpleHandler shutdownHandler;
    bool closeNotifyQueued = false;
    bool tcpShutdownStarted = false;

    bool innerReading = false;
    bool innerEnded = false;
    boost::system::error_code innerReadError;
    bool innerWriting = false;
    boost::system::error_code innerWriteError;

    std::vector<char> inBuffer;
    std::vector<char> outBuffer;
};

SslStreamChannel::SslStreamChannel(const IO::Channels::IStreamChannelPtr& inner, SSL* session)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("SslStreamChannel"))
    , m_ioService(inner->get_io_service())
    , m_inner(inner)
    , m_strand(m_ioService)
    , m_stranded(boost::make_shared<IO::Channels::StrandedStreamChannel>(inner, m_strand))
    , m_session(nullptr)
    , m_network(nullptr)
    , m_pump(new Pump)
    , m_sessionMutex(TAVRIN_SOURCE_LOCATION, inner->GetLockLevel() + 1)
{
    if (session == nullptr)
        throw std::invalid_argument("SslStreamChannel needs a negotiated TLS session");
    BIO* internal = nullptr;
    if (BIO_new_bio_pair(&internal, RecordBufferSize, &m_network, RecordBufferSize) != 1)
        throw std::bad_alloc();
    SSL_up_ref(session);
    m_session = session;
    // The HTTP library's callbacks on the session refer to its own transfer state; a
    // session ticket arriving later must not reach them.
    SSL_set_app_data(m_session, nullptr);
    SSL_set_msg_callback(m_session, nullptr);
    SSL_set_mode(m_session,
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // Frees the library's socket transport, which never owned the descriptor.
    SSL_set_bio(m_session, internal, internal);
}

SslStreamChannel::~SslStreamChannel()
{
    DetachSession();
    m_stranded.reset();
    m_inner.reset();
}

void SslStreamChannel::DetachSession()
{
    // A run of the pump on another thread (a completion of the inner channel) may be
    // inside the session now: the detach waits for it, and every later run finds no
    // session. Otherwise the HTTP library's own teardown, which follows, could free
    // the session under that run.
    SSL* session = nullptr;
    BIO* network = nullptr;
    {
        Threading::ScopedLock lock(m_sessionMutex);
        std::swap(session, m_session);
        std::swap(network, m_network);
    }
    if (session == nullptr)
        return;
    // With no transport and a quiet shut-down, the HTTP library's later read, shut-down
    // and free of the session make no system call on the socket.
    SSL_set_bio(session, nullptr, nullptr);
    SSL_set_quiet_shutdown(session, 1);
    SSL_free(session);
    BIO_free(network);
    // What is still pending ends now rather than with the inner channel's next
    // completion, which may never come. (From the destructor nothing is pending: each
    // operation holds the channel.)
    if (const boost::shared_ptr<SslStreamChannel> self = weak_from_this().lock())
        boost::asio::post(m_strand, boost::bind(&SslStreamChannel::Run, self));
}

IO::io_service& SslStreamChannel::GetIOServiceImpl()
{
    return m_ioService;
}

IO::Channels::IStreamChannel& SslStreamChannel::GetLowestLayerImpl()
{
    return *m_inner;
}

const IO::Channels::IStreamChannel& SslStreamChannel::GetLowestLayerImpl() const
{
    return *m_inner;
}

int SslStreamChannel::GetLockLevelImpl()
{
    return m_sessionMutex.GetLevel();
}

void SslStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    // Posted rather than dispatched: a completion never runs inside the starting call.
    boost::asio::post(m_strand, boost::bind(&SslStreamChannel::StartRead, shared_from_this(), buffer, handler));
}

void SslStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    boost::asio::post(m_strand, boost::bind(&SslStreamChannel::StartWrite, shared_from_this(), buffer, handler));
}

void SslStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    boost::asio::post(m_strand, boost::bind(&SslStreamChannel::StartShutdown, shared_from_this(), handler));
}

void SslStreamChannel::CloseImpl()
{
    m_inner->close();
}

void SslStreamChannel::AbortImpl()
{
    m_inner->abort();
}

void SslStreamChannel::StartRead(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    Pump& pump = *m_pump;
    if (pump.reading)
    {
        boost::asio::post(m_strand, boost::bind(handler, boost::asio::error::already_started, std::size_t(0)));
        return;
    }
    pump.reading = true;
    pump.readBuffer = buffer;
    pump.readHandler = handler;
    Run();
}

void SslStreamChannel::StartWrite(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    Pump& pump = *m_pump;
    if (pump.writing || pump.shuttingDown)
    {
        boost::asio::post(m_strand, boost::bind(handler, boost::asio::error::already_started, std::size_t(0)));
        return;
    }
    pump.writing = true;
    pump.writeBuffer = buffer;
    pump.writeHandler = handler;
    pump.writeAccepted = 0;
    Run();
}

void SslStreamChannel::StartShutdown(const SimpleHandler& handler)
{
    Pump& pump = *m_pump;
    if (pump.writing || pump.shuttingDown)
    {
        boost::asio::post(m_strand, boost::bind(handler, boost::asio::error::already_started));
        return;
    }
    pump.shuttingDown = true;
    pump.shutdownHandler = handler;
    Run();
}

void SslStreamChannel::Run()
{
    Threading::ScopedLock lock(m_sessionMutex);
    RunLocked();
}

void SslStreamChannel::RunLocked()
{
    if (m_session == nullptr)
    {
        FailAll(boost::asio::error::operation_aborted);
        return;
    }
    TryRead();
    TryWrite();
    TryShutdown();
    Flush();
}

void SslStreamChannel::FailAll(const boost::system::error_code& error)
{
    Pump& pump = *m_pump;
    if (pump.reading)
    {
        pump.reading = false;
        boost::asio::post(m_strand, boost::bind(pump.readHandler, error, std::size_t(0)));
        pump.readHandler.clear();
    }
    if (pump.writing)
    {
        pump.writing = false;
        boost::asio::post(m_strand, boost::bind(pump.writeHandler, error, std::size_t(0)));
        pump.writeHandler.clear();
    }
    if (pump.shuttingDown && !pump.tcpShutdownStarted)
    {
        pump.shuttingDown = false;
        boost::asio::post(m_strand, boost::bind(pump.shutdownHandler, error));
        pump.shutdownHandler.clear();
    }
}

boost::system::error_code SslStreamChannel::TakeSslError(int result)
{
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    // A transport that ended without close_notify: a truncation, never a clean end.
    if ((result == SSL_ERROR_SYSCALL && queued == 0) ||
        (queued != 0 && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        return boost::asio::ssl::error::stream_truncated;
    if (queued == 0)
        return boost::system::error_code(EPROTO, boost::system::generic_category());
    return boost::system::error_code(static_cast<int>(queued), boost::asio::error::get_ssl_category());
}

void SslStreamChannel::TryRead()
{
    Pump& pump = *m_pump;
    if (!pump.reading)
        return;
    boost::system::error_code error;
    std::size_t bytes = 0;
    bool done = true;
    if (pump.readBuffer.size() != 0)
    {
        ERR_clear_error();
        const int size = static_cast<int>(std::min<std::size_t>(pump.readBuffer.size(), 1 << 30));
        const int result = SSL_read(m_session, pump.readBuffer.data(), size);
        if (result > 0)
            bytes = static_cast<std::size_t>(result);
        else
        {
            const int reason = SSL_get_error(m_session, result);
            if (reason == SSL_ERROR_WANT_READ)
            {
                if (pump.innerReadError)
                    error = pump.innerReadError;
                else
                {
                    done = false;
                    StartInnerRead();
                }
            }
            else if (reason == SSL_ERROR_WANT_WRITE)
                done = false;
            else if (reason == SSL_ERROR_ZERO_RETURN)
                error = boost::asio::error::eof;
            else
                error = TakeSslError(reason);
        }
    }
    if (!done)
        return;
    pump.reading = false;
    IOHandler handler;
    handler.swap(pump.readHandler);
    boost::asio::post(m_strand, boost::bind(handler, error, bytes));
}

void SslStreamChannel::TryWrite()
{
    Pump& pump = *m_pump;
    if (!pump.writing)
        return;
    boost::system::error_code error;
    if (pump.writeAccepted == 0 && pump.writeBuffer.size() != 0 && !pump.innerWriteError)
    {
        ERR_clear_error();
        const int size = static_cast<int>(std::min(pump.writeBuffer.size(), MaxPlaintextPerWrite));
        const int result = SSL_write(m_session, pump.writeBuffer.data(), size);
        if (result > 0)
            pump.writeAccepted = static_cast<std::size_t>(result);
        else
        {
            const int reason = SSL_get_error(m_session, result);
            if (reason == SSL_ERROR_WANT_READ)
            {
                StartInnerRead();
                return;
            }
            if (reason == SSL_ERROR_WANT_WRITE)
                return;
            error = TakeSslError(reason);
        }
    }
    if (!error && pump.innerWriteError)
        error = pump.innerWriteError;
    // Done once the records that carry the accepted bytes have left through the inner
    // channel.
    if (!error && pump.writeBuffer.size() != 0 && (pump.innerWriting || BIO_ctrl_pending(m_network) != 0))
        return;
    pump.writing = false;
    const std::size_t written = error ? 0 : pump.writeAccepted;
    IOHandler handler;
    handler.swap(pump.writeHandler);
    boost::asio::post(m_strand, boost::bind(handler, error, written));
}

void SslStreamChannel::TryShutdown()
{
    Pump& pump = *m_pump;
    if (!pump.shuttingDown || pump.tcpShutdownStarted)
        return;
    boost::system::error_code error;
    if (!pump.closeNotifyQueued)
    {
        pump.closeNotifyQueued = true;
        ERR_clear_error();
        const int result = SSL_shutdown(m_session);
        if (result < 0)
        {
            const int reason = SSL_get_error(m_session, result);
            if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE)
                error = TakeSslError(reason);
        }
    }
    if (!error && pump.innerWriteError)
        error = pump.innerWriteError;
    if (error)
    {
        pump.shuttingDown = false;
        SimpleHandler handler;
        handler.swap(pump.shutdownHandler);
        boost::asio::post(m_strand, boost::bind(handler, error));
        return;
    }
    if (pump.innerWriting || BIO_ctrl_pending(m_network) != 0)
        return;
    // close_notify is out: now the TCP sending side, so that the peer reads its end.
    pump.tcpShutdownStarted = true;
    m_stranded->async_shutdown_write(
        boost::bind(&SslStreamChannel::OnInnerShutdown, shared_from_this(), boost::placeholders::_1));
}

void SslStreamChannel::OnInnerShutdown(const boost::system::error_code& error)
{
    Pump& pump = *m_pump;
    pump.shuttingDown = false;
    SimpleHandler handler;
    handler.swap(pump.shutdownHandler);
    boost::asio::post(m_strand, boost::bind(handler, error));
}

void SslStreamChannel::Flush()
{
    Pump& pump = *m_pump;
    if (pump.innerWriting || pump.innerWriteError)
        return;
    const std::size_t pending = BIO_ctrl_pending(m_network);
    if (pending == 0)
        return;
    const int taken =
        BIO_read(m_network, pump.outBuffer.data(), static_cast<int>(std::min(pending, pump.outBuffer.size())));
    if (taken <= 0)
        return;
    pump.innerWriting = true;
    boost::asio::async_write(*m_stranded, boost::asio::buffer(pump.outBuffer.data(), static_cast<std::size_t>(taken)),
                             boost::bind(&SslStreamChannel::OnInnerWrite, shared_from_this(),
                                         boost::placeholders::_1, boost::placeholders::_2));
}

void SslStreamChannel::OnInnerWrite(const boost::system::error_code& error, std::size_t)
{
    Pump& pump = *m_pump;
    pump.innerWriting = false;
    if (error)
        pump.innerWriteError = error;
    Run();
}

void SslStreamChannel::StartInnerRead()
{
    Pump& pump = *m_pump;
    if (pump.innerReading || pump.innerEnded || pump.innerReadError)
        return;
    const std::size_t room = BIO_ctrl_get_write_guarantee(m_network);
    if (room == 0)
        return;
    pump.innerReading = true;
    m_stranded->async_read_some(boost::asio::buffer(pump.inBuffer.data(), std::min(room, pump.inBuffer.size())),
                                boost::bind(&SslStreamChannel::OnInnerRead, shared_from_this(),
                                            boost::placeholders::_1, boost::placeholders::_2));
}

void SslStreamChannel::OnInnerRead(const boost::system::error_code& error, std::size_t bytes)
{
    Pump& pump = *m_pump;
    pump.innerReading = false;
    Threading::ScopedLock lock(m_sessionMutex);
    if (m_network == nullptr)
    {
        RunLocked();
        return;
    }
    if (bytes != 0)
        BIO_write(m_network, pump.inBuffer.data(), static_cast<int>(bytes));
    if (error == boost::asio::error::eof)
    {
        // The session then tells a clean close_notify from a truncation.
        pump.innerEnded = true;
        BIO_shutdown_wr(m_network);
    }
    else if (error)
        pump.innerReadError = error;
    RunLocked();
}

} // namespace Security
} // namespace Net
} // namespace Tavrin
