#include "Net/Security/SslStreamChannel.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/SelfSignedCertificate.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Tavrin::Net::Security::SslStreamChannel;

namespace {

// An inner channel whose first write start blocks its caller (the TLS channel's pump,
// on an I/O thread) until the test opens the gate; reads stay pending until an abort
// or close fails them.
class GatedStreamChannel : public Tavrin::IO::Channels::IStreamChannel
{
public:
    explicit GatedStreamChannel(boost::asio::io_context& service)
        : IStreamChannel("[GatedStreamChannel TESTTEST] "), m_service(service), m_gate(m_open.get_future().share())
    {
    }

    // Once the pump's run is inside the first write start.
    void WaitUntilEntered() { m_entered.get_future().wait(); }
    void Open() { m_open.set_value(); }

private:
    Tavrin::IO::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return 0; }

    void AsyncReadSomeImpl(const boost::asio::mutable_buffer&, const Tavrin::IO::Channels::IOHandler& handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_read = handler;
    }

    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                            const Tavrin::IO::Channels::IOHandler& handler) override
    {
        if (!m_blocked.exchange(true))
        {
            m_entered.set_value();
            m_gate.wait();
        }
        boost::asio::post(m_service, boost::bind(handler, boost::system::error_code(), buffer.size()));
    }

    void AsyncShutdownWriteImpl(const Tavrin::IO::Channels::SimpleHandler& handler) override
    {
        boost::asio::post(m_service, boost::bind(handler, boost::system::error_code()));
    }

    void CloseImpl() override { FailRead(); }
    void AbortImpl() override { FailRead(); }

    void FailRead()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_read)
            boost::asio::post(m_service, boost::bind(m_read, boost::asio::error::operation_aborted, std::size_t(0)));
        m_read.clear();
    }

    boost::asio::io_context& m_service;
    std::promise<void> m_entered;
    std::promise<void> m_open;
    std::shared_future<void> m_gate;
    std::atomic<bool> m_blocked{false};
    std::mutex m_mutex;
    Tavrin::IO::Channels::IOHandler m_read;
};

// A TLS server in this process at the other end of a loopback connection (a fresh
// P-256 key, a self-signed certificate), run on a thread of its own with blocking
// calls; the client's session is negotiated with SSL_connect before the channel
// adopts it, as the HTTP library would have.
class LoopbackTlsPeer
{
public:
    // serve runs on the server's thread with the accepted session and its descriptor.
    LoopbackTlsPeer(boost::asio::io_context& service, std::function<void(SSL*, int)> serve)
        : m_socket(boost::make_shared<Tavrin::Net::Sockets::TcpSocket>(service))
    {
        const Tavrin::Testing::SelfSignedCertificate certificate("127.0.0.1");
        m_serverContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_serverContext, certificate.certificate);
        SSL_CTX_use_PrivateKey(m_serverContext, certificate.key);

        boost::asio::ip::tcp::acceptor acceptor(
            service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_socket->connect(acceptor.local_endpoint());
        boost::asio::ip::tcp::socket accepted(service);
        acceptor.accept(accepted);
        const int descriptor = accepted.release();
        m_server = std::thread([this, descriptor, serve] {
            SSL* session = SSL_new(m_serverContext);
            SSL_set_fd(session, descriptor);
            if (SSL_accept(session) == 1)
                serve(session, descriptor);
            SSL_free(session);
            ::close(descriptor);
        });
        m_clientContext = SSL_CTX_new(TLS_client_method());
        m_session = SSL_new(m_clientContext);
        SSL_set_fd(m_session, m_socket->native_handle());
        m_connected = SSL_connect(m_session) == 1;
    }

    ~LoopbackTlsPeer()
    {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        Join();
        SSL_free(m_session);
        SSL_CTX_free(m_clientContext);
        SSL_CTX_free(m_serverContext);
    }

    bool Connected() const { return m_connected; }

    boost::shared_ptr<SslStreamChannel> MakeChannel() const
    {
        return boost::make_shared<SslStreamChannel>(
            boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(m_socket, 0), m_session);
    }

    void Join()
    {
        if (m_server.joinable())
            m_server.join();
    }

private:
    boost::shared_ptr<Tavrin::Net::Sockets::TcpSocket> m_socket;
    SSL_CTX* m_serverContext = nullptr;
    SSL_CTX* m_clientContext = nullptr;
    SSL* m_session = nullptr;
    bool m_connected = false;
    std::thread m_server;
};

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Everything the server's session reads until the client's close_notify or the end.
void ReadAll(SSL* session, std::string& received)
{
    std::vector<char> buffer(16384);
    for (;;)
    {
        const int n = SSL_read(session, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0)
            return;
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

struct ReadOutcome
{
    std::string bytes;
    boost::system::error_code end;
};

// Reads with buffers of bufferSize until a read fails.
ReadOutcome ReadUntilFailure(boost::asio::io_context& service, SslStreamChannel& tls, std::size_t bufferSize)
{
    ReadOutcome outcome;
    std::vector<char> buffer(bufferSize);
    std::function<void(const boost::system::error_code&, std::size_t)> next;
    next = [&](const boost::system::error_code& error, std::size_t bytes) {
        outcome.bytes.append(buffer.data(), bytes);
        if (error)
        {
            outcome.end = error;
            return;
        }
        tls.async_read_some(boost::asio::buffer(buffer), next);
    };
    tls.async_read_some(boost::asio::buffer(buffer), next);
    service.run();
    service.restart();
    return outcome;
}

} // namespace

// One write takes up to MaxPlaintextPerWrite bytes (many records' worth, a last one of
// any size) and completes with their count once they are out; the peer reads them in
// order, and after the write shut-down it reads the close_notify as the end.
TEST(SslStreamChannel, AWriteTakesManyRecordsAndThePeerReadsThemInOrder)
{
    const std::size_t sizes[] = {1, 16384, 16385, 2 * (32768 + 8), SslStreamChannel::MaxPlaintextPerWrite,
                                 SslStreamChannel::MaxPlaintextPerWrite + 5000};
    for (const std::size_t size : sizes)
    {
        SCOPED_TRACE("write of " + std::to_string(size) + " bytes");
        boost::asio::io_context service;
        std::string received;
        LoopbackTlsPeer peer(service, [&received](SSL* session, int) { ReadAll(session, received); });
        ASSERT_TRUE(peer.Connected());
        const std::string message = Pattern(size);
        const auto tls = peer.MakeChannel();
        boost::system::error_code writeError;
        std::size_t written = 0;
        tls->async_write_some(boost::asio::buffer(message), [&](const boost::system::error_code& error, std::size_t n) {
            writeError = error;
            written = n;
        });
        service.run();
        service.restart();
        EXPECT_FALSE(writeError) << writeError.message();
        EXPECT_EQ(written, std::min(size, SslStreamChannel::MaxPlaintextPerWrite));
        boost::system::error_code shutdownError = boost::asio::error::would_block;
        tls->async_shutdown_write([&shutdownError](const boost::system::error_code& error) { shutdownError = error; });
        service.run();
        EXPECT_FALSE(shutdownError) << shutdownError.message();
        peer.Join();
        EXPECT_TRUE(received == message.substr(0, written)) << received.size() << " bytes received";
        tls->DetachSession();
    }
}

// Reads deliver every byte the peer sent, in order, whatever the reader's buffer size
// (several records to one read when it is large and they have arrived), and then the end: eof after the
// peer's close_notify, stream_truncated when the connection ends without one. The
// bytes before the end all come first, also those that arrived together with it.
TEST(SslStreamChannel, ReadsDeliverEveryByteAndThenTheEnd)
{
    struct Case
    {
        std::size_t bufferSize;
        bool closeNotify;
        boost::system::error_code end;
    };
    const Case cases[] = {
        {1, true, boost::asio::error::eof},
        {1000, true, boost::asio::error::eof},
        {16384, false, boost::asio::ssl::error::stream_truncated},
        {100000, true, boost::asio::error::eof},
        {100000, false, boost::asio::ssl::error::stream_truncated},
    };
    const std::string sent = Pattern(5 * 16384 + 777);
    for (const Case& test : cases)
    {
        SCOPED_TRACE("buffer of " + std::to_string(test.bufferSize) + (test.closeNotify ? ", close_notify" : ", cut"));
        boost::asio::io_context service;
        LoopbackTlsPeer peer(service, [&sent, &test](SSL* session, int descriptor) {
            // Many records in one go, the end right behind them.
            for (std::size_t offset = 0; offset < sent.size(); offset += 16384)
                SSL_write(session, sent.data() + offset,
                          static_cast<int>(std::min<std::size_t>(16384, sent.size() - offset)));
            if (test.closeNotify)
                SSL_shutdown(session);
            ::shutdown(descriptor, SHUT_WR);
        });
        ASSERT_TRUE(peer.Connected());
        const auto tls = peer.MakeChannel();
        const ReadOutcome outcome = ReadUntilFailure(service, *tls, test.bufferSize);
        EXPECT_TRUE(outcome.bytes == sent) << outcome.bytes.size() << " of " << sent.size() << " bytes";
        EXPECT_EQ(outcome.end, test.end) << outcome.end.message();
        tls->DetachSession();
    }
}

// Named after the fault: the curl channel's destructor detached the session on its
// own thread while a completion of the inner channel was running the pump on an I/O
// thread, inside the session (a data race the thread sanitizer saw; the HTTP library's
// teardown, right after, frees the session). The detach now waits for that run, and
// the write it interrupted ends with operation_aborted.
TEST(SslStreamChannel, RegressionADetachWaitsForThePumpRunningOnAnotherThread)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    // Not negotiated: the write's first run starts the handshake, whose first record
    // then goes to the inner channel from inside that run.
    SSL* session = SSL_new(context);
    ASSERT_NE(session, nullptr);
    SSL_set_connect_state(session);

    boost::asio::io_context service;
    auto work = boost::asio::make_work_guard(service);
    std::thread runner([&service] { service.run(); });
    {
        const auto inner = boost::make_shared<GatedStreamChannel>(service);
        const auto tls = boost::make_shared<SslStreamChannel>(inner, session);
        std::promise<boost::system::error_code> written;
        std::future<boost::system::error_code> result = written.get_future();
        tls->async_write_some(boost::asio::buffer("x", 1),
                              [&written](const boost::system::error_code& error, std::size_t) { written.set_value(error); });
        inner->WaitUntilEntered();

        std::future<void> detached = std::async(std::launch::async, [&tls] { tls->DetachSession(); });
        EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "the detach returned while the pump was still inside the session";
        inner->Open();
        detached.get();
        EXPECT_EQ(result.get(), boost::asio::error::operation_aborted);
        tls->abort();
    }
    work.reset();
    runner.join();
    SSL_free(session);
    SSL_CTX_free(context);
}
