#include "Net/Http/HttpClient.h"

#include "Net/SharedIOThreads.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// This program replaces close() for the whole process, libcurl included, to count the
// closes of a descriptor that was no longer open. One such close means a descriptor
// was closed twice; on a busy process the number has usually been reused in between,
// and the second close then ends a stranger's connection (seen as a transfer that
// fails to connect with EBADF).
namespace {

std::atomic<int> g_closesOfClosedDescriptors(0);

} // namespace

extern "C" int close(int descriptor)
{
    typedef int (*CloseFunction)(int);
    static const CloseFunction next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    const int result = next(descriptor);
    if (result != 0 && errno == EBADF)
        ++g_closesOfClosedDescriptors;
    return result;
}

namespace {

using Tavrin::Net::HttpClient;
using Tavrin::Net::HttpMethod;
using Tavrin::Net::HttpRequest;
using Tavrin::Net::HttpResponse;
using Tavrin::Net::HttpUri;

int OpenDescriptors()
{
    DIR* folder = ::opendir("/proc/self/fd");
    int count = 0;
    while (::readdir(folder) != nullptr)
        ++count;
    ::closedir(folder);
    return count;
}

// A loopback listener that never accepts. With its accept queue full, further
// connections stay in their handshake (the kernel drops their SYNs) for as long as the
// test runs; otherwise they are established and wait for a reply that never comes.
class SilentListener
{
public:
    explicit SilentListener(bool full)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, full ? 0 : SOMAXCONN) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(address.sin_port);
        // A backlog of 0 still queues one connection; a few more make sure it is full.
        for (int i = 0; full && i < 3; ++i)
        {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(filler);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    ~SilentListener()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }

    unsigned short Port() const { return m_port; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::vector<int> m_fillers;
};

class CurlDescriptorOwnership : public ::testing::TestWithParam<bool>
{
};

// Clients destroyed while their transfers are still in their TCP handshake, or
// connected and waiting for the reply. libcurl closes a socket in its handshake
// itself, without asking us, as it lets the transfer go; a connected one it asks us to
// close, once its bridge is already on its way out. Nothing of ours may close a
// descriptor again afterwards, and none may stay open.
TEST_P(CurlDescriptorOwnership, RegressionClientsDestroyedMidTransferCloseEachDescriptorOnce)
{
    const SilentListener listener(GetParam());
    const HttpUri uri("127.0.0.1", "/", "", "", listener.Port(), false);
    std::atomic<int> calls(0);
    const auto destroyMidTransfer = [&] {
        const boost::shared_ptr<HttpClient> client = HttpClient::Create();
        for (int i = 0; i < 4; ++i)
            client->AsyncRequest(HttpRequest(HttpMethod::GET, uri),
                                 [&](const boost::system::error_code&, const boost::shared_ptr<HttpResponse>&) {
                                     ++calls;
                                 });
        // Long enough for every transfer to have sent its SYN, or its request.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    // The first makes the I/O service's own descriptors. Its last transfers may still
    // be torn down on an I/O thread: the count to come back to is the one that has
    // stood still for 200 ms.
    destroyMidTransfer();
    const int before = g_closesOfClosedDescriptors;
    int descriptorsBefore = OpenDescriptors();
    for (int still = 0, wait = 0; still < 20 && wait < 500; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = OpenDescriptors();
        still = now == descriptorsBefore ? still + 1 : 0;
        descriptorsBefore = now;
    }
    for (int round = 0; round < 20; ++round)
        destroyMidTransfer();
    EXPECT_EQ(g_closesOfClosedDescriptors - before, 0) << "descriptors closed twice";
    EXPECT_EQ(calls, 0);
    // A client's last transfers may be torn down on an I/O thread a moment later.
    for (int wait = 0; wait < 500 && OpenDescriptors() != descriptorsBefore; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors left open";
}

INSTANTIATE_TEST_SUITE_P(HandshakeOrReply, CurlDescriptorOwnership, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheHandshake" : "WaitingForTheReply";
                         });

} // namespace
