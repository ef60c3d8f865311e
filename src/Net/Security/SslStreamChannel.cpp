#include "Net/Security/SslStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "IO/Channels/StrandedStreamChannel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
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

// The most plaintext one SSL_write call takes: one record's.
constexpr std::size_t MaxRecordPlaintext = 16384;

// Starts an operation on the strand, never inside the starting call. Deferred to the
// I/O service rather than posted to the strand: when the caller is a handler on one
// of its threads (the usual case, the next write started from the last one's
// completion), the start runs on that thread as soon as the handler returns instead
// of waking another thread for it; there it enters the strand, or waits for it when
// another thread holds it.
template <class Start>
void StartOnStrand(IO::io_service& service, boost::asio::io_service::strand& strand, Start start)
{
    boost::asio::defer(service, [&strand, start]() mutable { strand.dispatch(std::move(start)); });
}

} // namespace

// Everything of one channel's that only its strand touches. It is also the session's
// transport: the session's writes append to outgoing, its reads take from incoming.
struct SslStreamChannel::Pump
{
    Pump() : incoming(InnerReadSize) {}

    bool reading = false;
    boost::asio::mutable_buffer readBuffer;
    IOHandler readHandler;
    // A failure met after a read had already taken bytes: the next read reports it.
    boost::system::error_code deferredReadError;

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

    // Received bytes the session has not taken yet are [incomingBegin, incomingEnd); an
    // inner read in progress fills the room after them.
    std::vector<char> incoming;
    std::size_t incomingBegin = 0;
    std::size_t incomingEnd = 0;
    // Records the session wrote since the last inner write started; the records of
    // the inner write in progress, left alone until it completes (a read may make the
    // session write meanwhile, a key update's answer).
    std::vector<char> outgoing;
    std::vector<char> sending;

    // The caller's handlers a run has finished, called once it has released the
    // session mutex.
    struct Completion
    {
        IOHandler io;
        SimpleHandler simple;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };
    std::vector<Completion> ready;
    void Ready(IOHandler& handler, const boost::system::error_code& error, std::size_t bytes)
    {
        ready.emplace_back();
        ready.back().io.swap(handler);
        ready.back().error = error;
        ready.back().bytes = bytes;
    }
    void Ready(SimpleHandler& handler, const boost::system::error_code& error)
    {
        ready.emplace_back();
        ready.back().simple.swap(handler);
        ready.back().error = error;
    }

    static const BIO_METHOD* TransportMethod();
    static int TransportWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written);
    static int TransportRead(BIO* bio, char* data, std::size_t size, std::size_t* taken);
    static long TransportControl(BIO* bio, int command, long, void*);
};

const BIO_METHOD* SslStreamChannel::Pump::TransportMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "SslStreamChannel transport");
        if (made == nullptr || BIO_meth_set_write_ex(made, &Pump::TransportWrite) != 1 ||
            BIO_meth_set_read_ex(made, &Pump::TransportRead) != 1 ||
            BIO_meth_set_ctrl(made, &Pump::TransportControl) != 1)
            throw std::bad_alloc();
        return made;
    }();
    return method;
}

int SslStreamChannel::Pump::TransportWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written)
{
    // Always taken whole: the pump bounds what it asks the session to write, and a
    // write the session had to repeat later would tie it to the caller's buffer.
    BIO_clear_retry_flags(bio);
    Pump& pump = *static_cast<Pump*>(BIO_get_data(bio));
    try
    {
        pump.outgoing.insert(pump.outgoing.end(), data, data + size);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    *written = size;
    return 1;
}

int SslStreamChannel::Pump::TransportRead(BIO* bio, char* data, std::size_t size, std::size_t* taken)
{
    BIO_clear_retry_flags(bio);
    Pump& pump = *static_cast<Pump*>(BIO_get_data(bio));
    const std::size_t available = pump.incomingEnd - pump.incomingBegin;
    if (available == 0)
    {
        // Once the inner channel has ended, an empty transport is its end (the session
        // then tells a clean close_notify from a truncation); until then, later.
        if (!pump.innerEnded)
            BIO_set_retry_read(bio);
        *taken = 0;
        return 0;
    }
    const std::size_t n = std::min(size, available);
    std::memcpy(data, pump.incoming.data() + pump.incomingBegin, n);
    pump.incomingBegin += n;
    *taken = n;
    return 1;
}

long SslStreamChannel::Pump::TransportControl(BIO* bio, int command, long, void*)
{
    const Pump& pump = *static_cast<const Pump*>(BIO_get_data(bio));
    switch (command)
    {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING:
        return static_cast<long>(pump.incomingEnd - pump.incomingBegin);
    case BIO_CTRL_WPENDING:
        return static_cast<long>(pump.outgoing.size());
    case BIO_CTRL_EOF:
        return pump.innerEnded && pump.incomingEnd == pump.incomingBegin ? 1 : 0;
    default:
        return 0;
    }
}

SslStreamChannel::SslStreamChannel(const IO::Channels::IStreamChannelPtr& inner, SSL* session)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("SslStreamChannel"))
    , m_ioService(inner->get_io_service())
    , m_inner(inner)
    , m_strand(m_ioService)
    , m_stranded(boost::make_shared<IO::Channels::StrandedStreamChannel>(inner, m_strand))
    , m_session(nullptr)
    , m_transport(nullptr)
    , m_pump(new Pump)
    , m_sessionMutex(TAVRIN_SOURCE_LOCATION, inner->GetLockLevel() + 1)
{
    if (session == nullptr)
        throw std::invalid_argument("SslStreamChannel needs a negotiated TLS session");
    BIO* transport = BIO_new(Pump::TransportMethod());
    if (transport == nullptr)
        throw std::bad_alloc();
    BIO_set_data(transport, m_pump.get());
    BIO_set_init(transport, 1);
    SSL_up_ref(session);
    m_session = session;
    m_transport = transport;
    // The HTTP library's callbacks on the session refer to its own transfer state; a
    // session ticket arriving later must not reach them.
    SSL_set_app_data(m_session, nullptr);
    SSL_set_msg_callback(m_session, nullptr);
    // Partial writes: each SSL_write call makes one record, so that the pump decides
    // how many go into one inner write. The session's own buffers are kept (no
    // SSL_MODE_RELEASE_BUFFERS): releasing them after every record would cost an
    // allocation and a release of each per record, and this channel's buffers are the
    // larger ones anyway.
    SSL_set_mode(m_session, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_clear_mode(m_session, SSL_MODE_RELEASE_BUFFERS);
    // Frees the library's socket transport, which never owned the descriptor; the
    // session owns this one from now on.
    SSL_set_bio(m_session, transport, transport);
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
    {
        Threading::ScopedLock lock(m_sessionMutex);
        std::swap(session, m_session);
        m_transport = nullptr;
    }
    if (session == nullptr)
        return;
    // With no transport and a quiet shut-down, the HTTP library's later read, shut-down
    // and free of the session make no system call on the socket. (Setting none frees
    // this channel's transport, which nothing reaches afterwards.)
    SSL_set_bio(session, nullptr, nullptr);
    SSL_set_quiet_shutdown(session, 1);
    SSL_free(session);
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
    StartOnStrand(m_ioService, m_strand, boost::bind(&SslStreamChannel::StartRead, shared_from_this(), buffer, handler));
}

void SslStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler)
{
    StartOnStrand(m_ioService, m_strand,
                  boost::bind(&SslStreamChannel::StartWrite, shared_from_this(), buffer, handler));
}

void SslStreamChannel::AsyncShutdownWriteImpl(const SimpleHandler& handler)
{
    StartOnStrand(m_ioService, m_strand, boost::bind(&SslStreamChannel::StartShutdown, shared_from_this(), handler));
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
    {
        Threading::ScopedLock lock(m_sessionMutex);
        RunLocked();
    }
    Deliver();
}

void SslStreamChannel::Deliver()
{
    // Every run is on the strand and none inside a caller's starting call (each is
    // posted there or is an inner completion), so the handlers are called here rather
    // than posted once more: a write of the caller's completes without another round
    // through the I/O service. The session mutex is released, as a handler may detach.
    Pump& pump = *m_pump;
    if (pump.ready.empty())
        return;
    std::vector<Pump::Completion> ready;
    ready.swap(pump.ready);
    for (Pump::Completion& completion : ready)
    {
        if (completion.io)
            completion.io(completion.error, completion.bytes);
        else
            completion.simple(completion.error);
    }
    // The vector's room serves the next run.
    ready.clear();
    if (pump.ready.empty())
        pump.ready.swap(ready);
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
        pump.Ready(pump.readHandler, error, 0);
    }
    if (pump.writing)
    {
        pump.writing = false;
        pump.Ready(pump.writeHandler, error, 0);
    }
    if (pump.shuttingDown && !pump.tcpShutdownStarted)
    {
        pump.shuttingDown = false;
        pump.Ready(pump.shutdownHandler, error);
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
    if (pump.readBuffer.size() != 0 && pump.deferredReadError)
        std::swap(error, pump.deferredReadError);
    else if (pump.readBuffer.size() != 0)
    {
        // As many records as have arrived and the buffer takes: a record is at most
        // 16 KiB, a reader's buffer often larger.
        char* const data = static_cast<char*>(pump.readBuffer.data());
        const std::size_t room = std::min<std::size_t>(pump.readBuffer.size(), 1 << 30);
        while (bytes < room)
        {
            ERR_clear_error();
            const int result = SSL_read(m_session, data + bytes, static_cast<int>(room - bytes));
            if (result > 0)
            {
                bytes += static_cast<std::size_t>(result);
                continue;
            }
            boost::system::error_code failure;
            const int reason = SSL_get_error(m_session, result);
            if (reason == SSL_ERROR_WANT_READ)
            {
                if (pump.innerReadError)
                    failure = pump.innerReadError;
                else if (bytes == 0)
                {
                    done = false;
                    StartInnerRead();
                }
            }
            else if (reason == SSL_ERROR_WANT_WRITE)
                done = bytes != 0;
            else if (reason == SSL_ERROR_ZERO_RETURN)
                failure = boost::asio::error::eof;
            else
                failure = TakeSslError(reason);
            // The bytes already read go first; the failure comes with the next read.
            if (bytes == 0)
                error = failure;
            else
                pump.deferredReadError = failure;
            break;
        }
    }
    if (!done)
        return;
    pump.reading = false;
    pump.Ready(pump.readHandler, error, bytes);
}

void SslStreamChannel::TryWrite()
{
    Pump& pump = *m_pump;
    if (!pump.writing)
        return;
    boost::system::error_code error;
    // A record per call until the write's share is taken; they all go out in the
    // next inner write.
    const char* const data = static_cast<const char*>(pump.writeBuffer.data());
    const std::size_t wanted = std::min(pump.writeBuffer.size(), MaxPlaintextPerWrite);
    while (pump.writeAccepted < wanted && !pump.innerWriteError)
    {
        ERR_clear_error();
        const int size = static_cast<int>(std::min(wanted - pump.writeAccepted, MaxRecordPlaintext));
        const int result = SSL_write(m_session, data + pump.writeAccepted, size);
        if (result > 0)
        {
            pump.writeAccepted += static_cast<std::size_t>(result);
            continue;
        }
        const int reason = SSL_get_error(m_session, result);
        if (reason == SSL_ERROR_WANT_READ)
        {
            StartInnerRead();
            return;
        }
        if (reason == SSL_ERROR_WANT_WRITE)
            return;
        error = TakeSslError(reason);
        break;
    }
    if (!error && pump.innerWriteError)
        error = pump.innerWriteError;
    // Done once the records that carry the accepted bytes have left through the inner
    // channel.
    if (!error && wanted != 0 && (pump.innerWriting || !pump.outgoing.empty()))
        return;
    pump.writing = false;
    pump.Ready(pump.writeHandler, error, error ? 0 : pump.writeAccepted);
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
        pump.Ready(pump.shutdownHandler, error);
        return;
    }
    if (pump.innerWriting || !pump.outgoing.empty())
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
    pump.Ready(pump.shutdownHandler, error);
    Deliver();
}

void SslStreamChannel::Flush()
{
    Pump& pump = *m_pump;
    if (pump.innerWriting || pump.innerWriteError || pump.outgoing.empty())
        return;
    // The emptied buffer of the last inner write takes the session's next records.
    pump.sending.swap(pump.outgoing);
    pump.outgoing.clear();
    pump.innerWriting = true;
    const std::size_t size = pump.sending.size();
    boost::asio::async_write(*m_stranded, boost::asio::buffer(pump.sending.data(), size),
                             IO::Channels::IStreamChannel::transfer_all_unchunked_t(size),
                             boost::bind(&SslStreamChannel::OnInnerWrite, shared_from_this(),
                                         boost::placeholders::_1, boost::placeholders::_2));
}

void SslStreamChannel::OnInnerWrite(const boost::system::error_code& error, std::size_t)
{
    Pump& pump = *m_pump;
    pump.innerWriting = false;
    pump.sending.clear();
    if (error)
        pump.innerWriteError = error;
    Run();
}

void SslStreamChannel::StartInnerRead()
{
    Pump& pump = *m_pump;
    if (pump.innerReading || pump.innerEnded || pump.innerReadError)
        return;
    // The session asks for more only when what is left is less than a record: moved
    // to the front, it leaves room for a whole one at least.
    const std::size_t left = pump.incomingEnd - pump.incomingBegin;
    if (left != 0 && pump.incomingBegin != 0)
        std::memmove(pump.incoming.data(), pump.incoming.data() + pump.incomingBegin, left);
    pump.incomingBegin = 0;
    pump.incomingEnd = left;
    const std::size_t room = pump.incoming.size() - left;
    if (room == 0)
        return;
    pump.innerReading = true;
    m_stranded->async_read_some(boost::asio::buffer(pump.incoming.data() + left, room),
                                boost::bind(&SslStreamChannel::OnInnerRead, shared_from_this(),
                                            boost::placeholders::_1, boost::placeholders::_2));
}

void SslStreamChannel::OnInnerRead(const boost::system::error_code& error, std::size_t bytes)
{
    Pump& pump = *m_pump;
    pump.innerReading = false;
    pump.incomingEnd += bytes;
    if (error == boost::asio::error::eof)
        pump.innerEnded = true;
    else if (error)
        pump.innerReadError = error;
    Run();
}

} // namespace Security
} // namespace Net
} // namespace Tavrin
