#include "Net/Curl/CurlAsioBackEnd.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"
#include "Net/Curl/CurlEasyAsioBridge.h"
#include "Net/SharedIOThreads.h"
#include "Net/Sockets/TcpSocket.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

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
    const CurlEasyPtr easy = CurlEasy::Create();
    easy->SetUrl("http://127.0.0.1:9/");
    std::atomic<int> calls(0);
    {
        CurlEasyAsioBackEndAssociation association(easy, false, [&calls](int) { ++calls; });
        EXPECT_TRUE(CurlAsioBackEnd::Instance()->GetBridge(easy->GetHandle()));
    }
    EXPECT_FALSE(CurlAsioBackEnd::Instance()->GetBridge(easy->GetHandle()));
    EXPECT_FALSE(CurlAsioBackEnd::Instance()->GetSocket(easy, 3));
    curl_sockaddr address = Address(AF_INET);
    EXPECT_EQ(CurlAsioBackEnd::OpenSocketFunction(easy->GetHandle(), CURLSOCKTYPE_IPCXN, &address), CURL_SOCKET_BAD);
    EXPECT_EQ(CurlAsioBackEnd::CloseSocketFunction(easy->GetHandle(), 3), 1);
    EXPECT_EQ(CurlAsioBackEnd::SocketFunction(easy->GetHandle(), 3, CURL_POLL_IN, nullptr, nullptr), 0);
    EXPECT_EQ(CurlAsioBackEnd::TimerFunction(nullptr, 0, easy->GetHandle()), 0);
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
    EXPECT_EQ(socket->native_handle(), descriptor);
    EXPECT_EQ(bridge->CloseSocket(descriptor), 0);
    EXPECT_FALSE(socket->is_open());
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
        const CurlEasyAsioBridgePtr bridge = MakeBridge();
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_IN, nullptr), 0);
        EXPECT_EQ(bridge->CloseSocket(ends[0]), 1) << "libcurl closes its own descriptors";
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_REMOVE, nullptr), 0);
        EXPECT_EQ(bridge->OnSocket(ends[0], CURL_POLL_IN, nullptr), 0);
    }
    EXPECT_NE(::fcntl(ends[0], F_GETFD), -1) << "still open after the bridge went";
    ::close(ends[0]);
    ::close(ends[1]);
}
