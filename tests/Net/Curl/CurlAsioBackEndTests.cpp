#include "Net/Curl/CurlAsioBackEnd.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"
#include "Net/Curl/CurlEasyAsioBridge.h"
#include "Net/SharedIOThreads.h"
#include "Net/Sockets/TcpSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace Tavrin::Net::Curl;

namespace {

curl_sockaddr Address(int family)
{
    curl_sockaddr address;
    std::memset(&address, 0, sizeof address);
    address.family = family;
    address.socktype = SOCK_STREAM;
    address.protocol = IPPROTO_TCP;
    return address;
}

CurlEasyAsioBridgePtr MakeBridge()
{
    return CurlEasyAsioBridge::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(), CurlEasy::Create(),
                                      TransferHandler());
}

} // namespace

TEST(CurlAsioBackEnd, AfterDetachCallbacksReachNoBridge)
{
    // A server that takes the connection into its backlog and never answers: the
    // transfer cannot end while it is attached, so any report comes after the detach.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor server(context, {boost::asio::ip::address_v4::loopback(), 0});
    const CurlEasyPtr easy = CurlEasy::Create();
    easy->SetUrl("http://127.0.0.1:" + std::to_string(server.local_endpoint().port()) + "/");
    std::atomic<int> calls(0);
    {
        CurlEasyAsioBackEndAssociation association(easy, false, [&calls](int) { ++calls; });
        association.Start();
        EXPECT_TRUE(CurlAsioBackEnd::Instance()->GetBridge(easy->GetHandle()));
    }
    EXPECT_FALSE(CurlAsioBackEnd::Instance()->GetBridge(easy->GetHandle()));
    EXPECT_FALSE(CurlAsioBackEnd::Instance()->GetSocket(easy, 3));
    curl_sockaddr address = Address(AF_INET);
    EXPECT_EQ(CurlAsioBackEnd::OpenSocketFunction(easy->GetHandle(), CURLSOCKTYPE_IPCXN, &address), CURL_SOCKET_BAD);
    EXPECT_EQ(CurlAsioBackEnd::CloseSocketFunction(easy->GetHandle(), 3), 1);
    EXPECT_EQ(CurlAsioBackEnd::SocketFunction(easy->GetHandle(), 3, CURL_POLL_IN, nullptr, nullptr), 0);
    EXPECT_EQ(CurlAsioBackEnd::TimerFunction(nullptr, 0, easy->GetHandle()), 0);

    // Closing the listener resets the connection, which ends an attached transfer at
    // once; the detached one must not report it. Nothing signals that no report
    // comes, so the I/O threads get a while to make one.
    server.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 0) << "a detached transfer reports nothing";
}

TEST(CurlEasyAsioBridge, OpensOnlyTcpConnectionSockets)
{
    const CurlEasyAsioBridgePtr bridge = MakeBridge();
    curl_sockaddr unix = Address(AF_UNIX);
    EXPECT_EQ(bridge->OpenSocket(CURLSOCKTYPE_IPCXN, &unix), CURL_SOCKET_BAD);
    curl_sockaddr inet = Address(AF_INET);
    EXPECT_EQ(bridge->OpenSocket(CURLSOCKTYPE_ACCEPT, &inet), CURL_SOCKET_BAD);

    const curl_socket_t descriptor = bridge->OpenSocket(CURLSOCKTYPE_IPCXN, &inet);
    ASSERT_NE(descriptor, CURL_SOCKET_BAD);
    const boost::shared_ptr<Tavrin::Net::Sockets::TcpSocket> socket = bridge->GetSocket(descriptor);
    ASSERT_TRUE(socket);
    EXPECT_NE(socket->native_handle(), descriptor) << "libcurl works on a descriptor of its own";
    EXPECT_EQ(bridge->CloseSocket(descriptor), 0);
    EXPECT_FALSE(socket->is_open());
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "libcurl's descriptor is closed too";
    EXPECT_FALSE(bridge->GetSocket(descriptor));
    EXPECT_EQ(bridge->CloseSocket(descriptor), 1) << "a descriptor not in the table is not closed";
}

TEST(CurlEasyAsioBridge, ResolverPipeIsWatchedButNeverClosed)
{
    // libcurl's threaded resolver wakes its transfer through a socket pair that it
    // opened itself; the bridge must watch it and leave it to libcurl.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        // On a service that nothing runs: no completion can hold the bridge past the
        // block, and closing the pipe below must find it gone (its watch would report
        // the hang-up to a transfer that was never started).
        boost::asio::io_context service;
        const CurlEasyAsioBridgePtr bridge = CurlEasyAsioBridge::Create(service, CurlEasy::Create(), TransferHandler());
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_IN, nullptr), 0);
        EXPECT_EQ(bridge->CloseSocket(ends[0]), 1) << "libcurl closes its own descriptors";
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_REMOVE, nullptr), 0);
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_IN, nullptr), 0);
    }
    EXPECT_NE(::fcntl(ends[0], F_GETFD), -1) << "still open after the bridge went";
    ::close(ends[0]);
    ::close(ends[1]);
}

namespace {

std::size_t Discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// Answers each connection with the start of an endless reply, as fast as the client
// reads, until the client goes.
class EndlessReplyServer
{
public:
    EndlessReplyServer()
        : m_acceptor(m_context, {boost::asio::ip::address_v4::loopback(), 0})
        , m_port(m_acceptor.local_endpoint().port())
        , m_thread([this] { Serve(); })
    {
    }

    // A connection of its own wakes the accept; the acceptor is only ever used on
    // the server's thread.
    ~EndlessReplyServer()
    {
        m_stopping = true;
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket wake(context);
        boost::system::error_code ignored;
        wake.connect({boost::asio::ip::address_v4::loopback(), m_port}, ignored);
        m_thread.join();
    }

    std::uint16_t Port() const { return m_port; }

private:
    void Serve()
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n";
        const std::string body(16384, 'x');
        while (!m_stopping)
        {
            boost::asio::ip::tcp::socket connection(m_context);
            boost::system::error_code error;
            m_acceptor.accept(connection, error);
            if (error || m_stopping)
                return;
            std::string request;
            char chunk[1024];
            while (!error && request.find("\r\n\r\n") == std::string::npos)
                request.append(chunk, connection.read_some(boost::asio::buffer(chunk), error));
            boost::asio::write(connection, boost::asio::buffer(head), error);
            while (!error)
                boost::asio::write(connection, boost::asio::buffer(body), error);
        }
    }

    std::atomic<bool> m_stopping{false};
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    const std::uint16_t m_port;
    std::thread m_thread;
};

} // namespace

// Named after the fault: a readiness completion re-armed its wait after it had let
// the transfer lock go, while the socket action that libcurl's time-out makes on
// another I/O thread could close that socket (one socket used from two threads, seen
// by the thread sanitizer). Each transfer here reads without pause until its time-out
// closes its connection from the timer's thread.
TEST(CurlEasyAsioBridge, ReArmingAWaitNeverRacesTheCloseOfItsSocketElsewhere)
{
    EndlessReplyServer server;
    for (int round = 0; round < 40; ++round)
    {
        const CurlEasyPtr easy = CurlEasy::Create();
        easy->SetUrl("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
        easy->SetHeaderFunction(&Discard, nullptr);
        easy->SetWriteFunction(&Discard, nullptr);
        easy->SetTimeout(boost::chrono::milliseconds(20 + round % 20));
        std::promise<int> ended;
        std::future<int> result = ended.get_future();
        CurlEasyAsioBackEndAssociation association(easy, false, [&ended](int code) { ended.set_value(code); });
        association.Start();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), CURLE_OPERATION_TIMEDOUT);
    }
}
