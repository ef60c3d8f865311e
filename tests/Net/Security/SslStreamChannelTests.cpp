#include "Net/Security/SslStreamChannel.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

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

// A TLS server in this process on a loopback connection: a fresh P-256 key and a
// self-signed certificate, SSL_accept and then SSL_read of everything until the
// client's close_notify or the connection's end, on a thread of its own. The client
// side is negotiated with SSL_connect, as the HTTP library would.
class LoopbackTlsServer
{
public:
    explicit LoopbackTlsServer(boost::asio::io_context& service)
        : m_client(boost::make_shared<Tavrin::Net::Sockets::TcpSocket>(service))
    {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
        m_serverContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_serverContext, certificate);
        SSL_CTX_use_PrivateKey(m_serverContext, key);
        X509_free(certificate);
        EVP_PKEY_free(key);

        boost::asio::ip::tcp::acceptor acceptor(
            service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_client->connect(acceptor.local_endpoint());
        boost::asio::ip::tcp::socket accepted(service);
        acceptor.accept(accepted);
        m_serverFd = accepted.release();
        m_server = std::thread([this] { Serve(); });

        m_clientContext = SSL_CTX_new(TLS_client_method());
        m_session = SSL_new(m_clientContext);
        SSL_set_fd(m_session, m_client->native_handle());
        m_connected = SSL_connect(m_session) == 1;
    }

    ~LoopbackTlsServer()
    {
        boost::system::error_code ignored;
        m_client->close(ignored);
        if (m_server.joinable())
            m_server.join();
        SSL_free(m_session);
        SSL_CTX_free(m_clientContext);
        SSL_CTX_free(m_serverContext);
    }

    bool Connected() const { return m_connected; }
    SSL* Session() const { return m_session; }
    const boost::shared_ptr<Tavrin::Net::Sockets::TcpSocket>& Socket() const { return m_client; }

    // Everything the server read, once the client side has ended.
    std::string Received()
    {
        m_server.join();
        return m_received;
    }

private:
    void Serve()
    {
        SSL* session = SSL_new(m_serverContext);
        SSL_set_fd(session, m_serverFd);
        if (SSL_accept(session) == 1)
        {
            char buffer[16384];
            for (;;)
            {
                const int n = SSL_read(session, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                m_received.append(buffer, static_cast<std::size_t>(n));
            }
        }
        SSL_free(session);
        ::close(m_serverFd);
    }

    boost::shared_ptr<Tavrin::Net::Sockets::TcpSocket> m_client;
    SSL_CTX* m_serverContext = nullptr;
    SSL_CTX* m_clientContext = nullptr;
    SSL* m_session = nullptr;
    int m_serverFd = -1;
    bool m_connected = false;
    std::thread m_server;
    std::string m_received;
};

} // namespace

// A write of many records' worth goes out whole before it completes: one call and
// one completion of the caller's for the buffer, not one per 16 KiB record (the WebSocket
// channel above writes two 32 KiB frames at a time). The bytes arrive in order, the
// odd-sized last record too.
TEST(SslStreamChannel, OneWriteOfManyRecordsCompletesWithAllItsBytes)
{
    boost::asio::io_context service;
    LoopbackTlsServer server(service);
    ASSERT_TRUE(server.Connected());
    std::string message(5 * 16384 + 1234, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7 + i / 251);
    {
        const auto tls = boost::make_shared<SslStreamChannel>(
            boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(server.Socket(), 0), server.Session());
        boost::system::error_code writeError;
        std::size_t written = 0;
        tls->async_write_some(boost::asio::buffer(message), [&](const boost::system::error_code& error, std::size_t n) {
            writeError = error;
            written = n;
        });
        service.run();
        EXPECT_FALSE(writeError) << writeError.message();
        EXPECT_EQ(written, message.size());
        bool shut = false;
        tls->async_shutdown_write([&shut](const boost::system::error_code&) { shut = true; });
        service.restart();
        service.run();
        EXPECT_TRUE(shut);
        tls->DetachSession();
    }
    EXPECT_TRUE(server.Received() == message) << "the server read other bytes";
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
