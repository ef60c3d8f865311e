// The connected component of a UDP pair over real loopback sockets, on the STUN
// agent the assembly builds (no gathering): a peer with python3-aioice's STUN codec
// sends our datagrams back, and tells us, as a datagram, how it read the keep-alive.

#include "Net/Ice/IceConnectedMediaComponent.h"

#include "Net/Ice/IceAssembledStacks.h"
#include "Net/Stun/StunChannelApplicationData.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Support/ChildProcess.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/OutsidePrograms.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/buffer.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using Stun::StunEndPoint;
using Stun::StunProtocolType;
using Stun::StunTransportId;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");

// Runs the peer as a child process. Its first output line is the port it listens on, so reading
// that line also waits until the peer has started.
struct AioiceUdpPeer
{
    AioiceUdpPeer()
        : process({Tavrin::Testing::PythonWithModules({"aioice"}), ICE_UDP_PEER}, {},
                  Tavrin::Testing::ChildProcess::PipeInputAndOutput),
          endpoint(StunProtocolType::Udp, Stun::StunAddress(Loopback),
                   static_cast<std::uint16_t>(std::stoi(process.ReadLine())))
    {
    }

    // Must stay ahead of the endpoint, whose initialiser reads the port from this process.
    Tavrin::Testing::ChildProcess process;
    StunEndPoint endpoint;
};

// Bounds the wait, so a lost datagram fails the test with an exception instead of hanging it.
template <typename T>
T Await(std::future<T>& future)
{
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("the operation did not complete");
    return future.get();
}

// Turns the channel's asynchronous calls into blocking ones. The handlers run on the service's
// thread, so these methods must be called from a different one.
struct Datagrams
{
    explicit Datagrams(IO::Channels::IMessageChannel& channel) : channel(channel) {}

    std::size_t Write(const std::string& bytes)
    {
        std::promise<std::size_t> written;
        std::future<std::size_t> future = written.get_future();
        // The buffer only refers to the caller's string, which stays valid because Write waits for
        // the completion. An error is reported as 0, which no size sent here matches.
        channel.async_write_message(boost::asio::buffer(bytes),
                                    [&written](const boost::system::error_code& error, std::size_t n) {
                                        written.set_value(error ? 0 : n);
                                    });
        return Await(future);
    }

    std::string Read()
    {
        std::promise<std::string> read;
        std::future<std::string> future = read.get_future();
        channel.async_read_message(boost::asio::buffer(buffer),
                                   [this, &read](const boost::system::error_code& error, std::size_t n) {
                                       // The error becomes part of the returned text, so a failed
                                       // read shows its reason in the comparison that fails.
                                       read.set_value(error ? "failed: " + error.message() : std::string(buffer, n));
                                   });
        return Await(future);
    }

    IO::Channels::IMessageChannel& channel;
    // One buffer for all reads, so only one may be pending at a time. The longest echo here is
    // 1005 bytes and fits.
    char buffer[1500];
};

TEST(IceConnectedMediaComponentPeer, DatagramsGoBothWaysAndAioiceReadsTheKeepAliveAsAFingerprintedBindingIndication)
{
    // Set before the component is created, and equal to the 15 seconds by which the clock is
    // advanced below.
    Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.KeepAliveTimeout", "15");
    AioiceUdpPeer peer;
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        Ice::Testing::IceAssembledStacks stacks(runner.Service());
        const Stun::IStunAgentPtr& agent = stacks.stacks.stunAgent;
        const StunEndPoint local = stacks.OpenIceSocket(Loopback);
        const StunTransportId transportId(local, peer.endpoint);
        // As the ICE transport manager routes a host candidate's socket.
        const auto route = boost::make_shared<Stun::StunHalfRoute>(agent, local, Stun::StunRouteOptions{true, true});
        const IceConnectedMediaComponentPtr component = IceConnectedMediaComponent::Create(
            agent, boost::make_shared<Stun::StunChannelApplicationData>(agent, transportId, route));
        Datagrams datagrams(*component);

        for (const std::string& sent : {std::string("first datagram"), std::string(1000, 'x'), std::string("z")})
        {
            ASSERT_EQ(sent.size(), datagrams.Write(sent));
            EXPECT_EQ("echo " + sent, datagrams.Read());
        }
        // Idle for the interval: the keep-alive goes out, and the peer reports how
        // aioice read it.
        clock.Advance(boost::chrono::seconds(15));
        // The read gives up after 10 real seconds, less than the interval, so the report can
        // arrive in time only if the keep-alive follows the manual clock.
        EXPECT_EQ("stun INDICATION BINDING FINGERPRINT", datagrams.Read());
        // Data still flows after it.
        ASSERT_EQ(4u, datagrams.Write("last"));
        EXPECT_EQ("echo last", datagrams.Read());
        static_cast<IO::Channels::IMessageChannel&>(*component).close();
    }
    runner.Join();
}

} // namespace
