#include "Net/Security/SslStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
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

} // namespace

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
