// The client stack against coturn on loopback (no authentication), through the UDP
// test transport: a Binding answer while it runs, the whole retransmission schedule
// once it has been stopped.

#include "Net/Stun/StunClient.h"

#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "StunUdpTestTransport.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ChildProcess.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/TemporaryDirectory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <poll.h>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");

// A port free for both UDP and TCP on loopback at the moment of asking.
std::uint16_t FreePort()
{
    boost::asio::io_context service;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        boost::asio::ip::udp::socket udp(service, boost::asio::ip::udp::endpoint(Loopback, 0));
        const std::uint16_t port = udp.local_endpoint().port();
        boost::system::error_code error;
        boost::asio::ip::tcp::acceptor tcp(service);
        tcp.open(boost::asio::ip::tcp::v4());
        tcp.bind(boost::asio::ip::tcp::endpoint(Loopback, port), error);
        if (!error)
            return port;
    }
    throw std::runtime_error("no free port");
}

// coturn with no authentication on a port of its own, its pid and log files in a
// temporary directory.
class Coturn
{
public:
    Coturn() : m_port(FreePort())
    {
        const std::string dir = m_dir.Path().string();
        m_process = std::make_unique<Tavrin::Testing::ChildProcess>(
            "exec turnserver -n --no-auth --listening-ip=127.0.0.1 --relay-ip=127.0.0.1 --listening-port=" +
            std::to_string(m_port) + " --no-tls --no-dtls --no-cli --fingerprint --simple-log --no-stdout-log" +
            " --pidfile=" + dir + "/turnserver.pid --log-file=" + dir + "/turn.log >/dev/null 2>&1");
        if (!WaitUntilAnswering())
            throw std::runtime_error("turnserver did not answer");
    }

    boost::asio::ip::udp::endpoint Endpoint() const { return boost::asio::ip::udp::endpoint(Loopback, m_port); }
    void Stop() { m_process.reset(); }

private:
    // A bare Binding request every 100 ms until one is answered, for at most 10 s.
    bool WaitUntilAnswering()
    {
        boost::asio::io_context service;
        boost::asio::ip::udp::socket socket(service, boost::asio::ip::udp::endpoint(Loopback, 0));
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
            const auto bytes = request->GetWireBytes();
            socket.send_to(boost::asio::buffer(bytes.data, bytes.size), Endpoint());
            pollfd descriptor{socket.native_handle(), POLLIN, 0};
            if (::poll(&descriptor, 1, 100) == 1)
                return true;
        }
        return false;
    }

    Tavrin::Testing::TemporaryDirectory m_dir;
    std::uint16_t m_port;
    std::unique_ptr<Tavrin::Testing::ChildProcess> m_process;
};

TEST(StunClientCoturn, BindingOverUdpGetsTheMappedAddress)
{
    Coturn coturn;
    Tavrin::Testing::IOServiceRunner runner(1);
    boost::asio::io_context& service = runner.Service();
    const auto transport = boost::make_shared<StunUdpTestTransport>(service);
    {
        StunClientStack stack(service, transport);
        transport->Start();
        std::promise<StunRequestResult> outcome;
        stack.client->SendRequest(transport->TransportTo(coturn.Endpoint()),
                                  CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                                  [&outcome](const StunRequestResult& result) { outcome.set_value(result); });
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const StunRequestResult result = future.get();
        ASSERT_EQ(result.kind, StunRequestResultKind::Success);
        StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
        ASSERT_TRUE(result.response->GetAttribute(mapped));
        EXPECT_EQ(mapped.GetIPEndPoint().GetAddress(), Loopback);
        EXPECT_EQ(mapped.GetIPEndPoint().GetPort(), transport->GetLocal().GetPort());
        EXPECT_EQ(stack.client->GetPendingCount(), 0u);
        stack.client->Stop();
    }
    boost::asio::post(service, [transport] { transport->Close(); });
    runner.Join();
}

// Nobody answers on the port any more: seven sends on the standard schedule and
// TimedOut at 39.5 s, on the manual clock.
TEST(StunClientCoturn, StoppedServerGivesTheScheduleAndTimedOut)
{
    Coturn coturn;
    coturn.Stop();
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    const auto transport = boost::make_shared<StunUdpTestTransport>(service);
    StunClientStack stack(service, transport);
    transport->Start();
    std::vector<StunRequestResult> results;
    const RuntimeClock::time_point start = RuntimeClock::now();
    stack.client->SendRequest(transport->TransportTo(coturn.Endpoint()),
                              CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [&results](const StunRequestResult& result) { results.push_back(result); });
    ASSERT_TRUE(RunUntil(service, [&] { return transport->SendTimes().size() == 1; }));
    std::size_t sends = 1;
    for (const int at : {500, 1500, 3500, 7500, 15500, 31500})
    {
        clock.Set(start + boost::chrono::milliseconds(at - 1));
        RunBriefly(service);
        ASSERT_EQ(transport->SendTimes().size(), sends) << "early, before " << at;
        clock.Set(start + boost::chrono::milliseconds(at));
        ++sends;
        ASSERT_TRUE(RunUntil(service, [&] { return transport->SendTimes().size() == sends; })) << at;
    }
    clock.Set(start + boost::chrono::milliseconds(39499));
    RunBriefly(service);
    EXPECT_TRUE(results.empty());
    clock.Set(start + boost::chrono::milliseconds(39500));
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    std::vector<std::int64_t> times;
    for (const auto& at : transport->SendTimes())
        times.push_back(boost::chrono::duration_cast<boost::chrono::milliseconds>(at - start).count());
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::TimedOut);
    EXPECT_EQ(stack.client->GetPendingCount(), 0u);
    transport->Close();
    RunBriefly(service);
}

} // namespace
