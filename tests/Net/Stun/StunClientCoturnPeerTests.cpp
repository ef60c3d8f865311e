// The client stack against coturn on loopback (no authentication), through the UDP
// test transport: a Binding answer while it runs, the whole retransmission schedule
// once it has been stopped.

#include "Net/Stun/StunClient.h"

#include "CoturnTestServer.h"
#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "StunUdpTestTransport.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <future>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");

TEST(StunClientCoturn, BindingOverUdpGetsTheMappedAddress)
{
    CoturnTestServer coturn("no-auth\n");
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
    CoturnTestServer coturn("no-auth\n");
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
