// The client stack against coturn on loopback (no authentication), over the real
// transports: the transport manager, its routers and the raw UDP and TCP transports.
// A Binding answer over UDP and TCP with transports made on demand, and the whole
// retransmission schedule once the server has been stopped.

#include "Net/Stun/StunClient.h"

#include "CoturnTestServer.h"
#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "StunClientTurnStackFixture.h"
#include "StunRealTransports.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunMessage.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");
const StunEndPoint UdpAny(StunProtocolType::Udp, StunAddress(Loopback), 0);
const StunEndPoint TcpAny(StunProtocolType::Tcp, StunAddress(Loopback), 0);

StunEndPoint Server(StunProtocolType protocol, std::uint16_t port)
{
    return StunEndPoint(protocol, StunAddress(Loopback), port);
}

std::size_t CountAdded(const std::string& prefix)
{
    std::size_t added = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        if (boost::starts_with(line, "D " + prefix) && boost::ends_with(line, "] Added"))
            ++added;
    return added;
}

// When the stack's sends were made, in milliseconds after start.
std::vector<std::int64_t> SendOffsets(StunProtocolTap& tap, const RuntimeClock::time_point& start)
{
    std::vector<std::int64_t> offsets;
    for (const auto& at : tap.SendTimes())
        offsets.push_back(boost::chrono::duration_cast<boost::chrono::milliseconds>(at - start).count());
    return offsets;
}

// Credentials for nothing: the Binding needs none.
class NoLongTermCredentials : public IStunClientLongTermCredentialsManager
{
public:
    IStunCredentialsPtr GetCredentials(const StunTransportId&, const std::string&) override
    {
        return IStunCredentialsPtr();
    }
};

class StunClientCoturnTest : public testing::Test
{
protected:
    StunClientCoturnTest()
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    // A Binding to the server on id, through the running stack; the mapped address
    // must be the local end that the answer came to.
    void ExpectMappedAddress(StunClientStack& stack, const StunProtocolTapPtr& tap, const StunTransportId& id)
    {
        std::promise<StunRequestResult> outcome;
        stack.client->SendRequest(id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                                  [&outcome](const StunRequestResult& result) { outcome.set_value(result); });
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const StunRequestResult result = future.get();
        ASSERT_EQ(result.kind, StunRequestResultKind::Success) << result.ToErrorCode().message();
        StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
        ASSERT_TRUE(result.response->GetAttribute(mapped));
        // Every layer of the route hears every packet on it: the answer is the last.
        const std::vector<StunTransportId> on = tap->ReceivedOn();
        ASSERT_FALSE(on.empty());
        EXPECT_EQ(mapped.GetIPEndPoint().GetAddress(), Loopback);
        EXPECT_EQ(mapped.GetIPEndPoint().GetPort(), on.back().local.GetPort());
        EXPECT_EQ(on.back().remote, id.remote);
        EXPECT_EQ(stack.client->GetPendingCount(), 0u);
    }
};

// A half route that asks for its transport: the socket is bound on the first send,
// "Added" is logged, and coturn's answer comes back through the router.
TEST_F(StunClientCoturnTest, BindingOverUdpHalfRouteMadeOnDemand)
{
    CoturnTestServer coturn("no-auth\n");
    Tavrin::Testing::IOServiceRunner runner(1);
    StunRealTransports transports(runner.Service());
    const StunProtocolTapPtr tap = transports.NewProtocol();
    const StunTransportId id(UdpAny, Server(StunProtocolType::Udp, coturn.Endpoint().port()));
    {
        StunClientStack stack(runner.Service(), tap, {}, {}, transports.manager, transports.factory);
        const auto route = boost::make_shared<StunHalfRoute>(stack.client, UdpAny, StunRouteOptions{true, false});
        EXPECT_TRUE(transports.manager->HasHalfRoute(UdpAny));
        EXPECT_FALSE(transports.manager->HasUdpTransport(UdpAny));
        ExpectMappedAddress(stack, tap, id);
        EXPECT_TRUE(transports.manager->HasUdpTransport(UdpAny));
        EXPECT_EQ(CountAdded("[StunTransportRawUdp 127.0.0.1:"), 1u);
        stack.client->Stop();
        stack.client->Abort(id);
    }
    EXPECT_FALSE(transports.manager->HasUdpRoute(UdpAny));
    runner.Join();
}

// A TCP full route that asks for its transport: the connection is made on demand and
// the Binding goes out on it.
TEST_F(StunClientCoturnTest, BindingOverTcpFullRouteConnectedOnDemand)
{
    CoturnTestServer coturn("no-auth\n");
    Tavrin::Testing::IOServiceRunner runner(1);
    StunRealTransports transports(runner.Service());
    const StunProtocolTapPtr tap = transports.NewProtocol();
    const StunTransportId id(TcpAny, Server(StunProtocolType::Tcp, coturn.Endpoint().port()));
    {
        StunClientStack stack(runner.Service(), tap, {}, {}, transports.manager, transports.factory);
        const auto route = boost::make_shared<StunFullRoute>(stack.client, id, StunRouteOptions{true, false});
        EXPECT_TRUE(transports.manager->HasTcpRoute(id));
        EXPECT_FALSE(transports.manager->HasTcpTransport(id));
        ExpectMappedAddress(stack, tap, id);
        EXPECT_TRUE(transports.manager->HasTcpTransport(id));
        stack.client->Stop();
        stack.client->Abort(id);
    }
    EXPECT_FALSE(transports.manager->HasTcpRoute(id));
    runner.Join();
}

// A plain STUN client stack and the TURN test stack share one socket, each with its own
// half route on it and its own protocol layer: both hear coturn's answers to their
// own Bindings. (With one route per key the second stack never heard a thing.)
TEST_F(StunClientCoturnTest, PlainAndTurnStacksOnOneSocketBothGetAnswers)
{
    CoturnTestServer coturn("no-auth\n");
    Tavrin::Testing::IOServiceRunner runner(1);
    StunRealTransports transports(runner.Service());
    const StunProtocolTapPtr plainTap = transports.NewProtocol();
    const StunProtocolTapPtr turnTap = transports.NewProtocol();
    const IStunTransportProtocolPtr transport = transports.NewLoopbackUdpTransport();
    const StunEndPoint local = transport->GetLocalEndPoint();
    const StunTransportId id(local, Server(StunProtocolType::Udp, coturn.Endpoint().port()));
    {
        StunClientStack plain(runner.Service(), plainTap, {}, {}, transports.manager, transports.factory);
        StunClientTurnStack turn(runner.Service(), turnTap, boost::make_shared<NoLongTermCredentials>(),
                                 transports.manager, transports.factory);
        // Its response checker refuses what it does not know: coturn's Binding answer
        // carries both mapped addresses.
        turn.vocabulary->AddAttribute(
            boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerMappedAddress>>());
        turn.vocabulary->AddAttribute(
            boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
        const auto plainRoute = boost::make_shared<StunHalfRoute>(plain.client, local, StunRouteOptions{});
        const auto turnRoute = boost::make_shared<StunHalfRoute>(turn.stack.client, local, StunRouteOptions{});
        transports.manager->AddUdpTransport(transport);
        ExpectMappedAddress(plain, plainTap, id);
        ExpectMappedAddress(turn.stack, turnTap, id);
        plain.client->Stop();
        turn.stack.client->Stop();
        plain.client->AbortHalfRoute(local);
    }
    EXPECT_FALSE(transports.manager->HasUdpRoute(local));
    runner.Join();
}

// Nobody answers on the port any more: seven sends on the standard schedule and
// TimedOut at 39.5 s, on the manual clock.
TEST_F(StunClientCoturnTest, StoppedServerGivesTheScheduleAndTimedOut)
{
    CoturnTestServer coturn("no-auth\n");
    coturn.Stop();
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    StunRealTransports transports(service);
    const StunProtocolTapPtr tap = transports.NewProtocol();
    const StunTransportId id(UdpAny, Server(StunProtocolType::Udp, coturn.Endpoint().port()));
    StunClientStack stack(service, tap, {}, {}, transports.manager, transports.factory);
    auto route = boost::make_shared<StunHalfRoute>(stack.client, UdpAny, StunRouteOptions{true, false});
    std::vector<StunRequestResult> results;
    const RuntimeClock::time_point start = RuntimeClock::now();
    stack.client->SendRequest(id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [&results](const StunRequestResult& result) { results.push_back(result); });
    ASSERT_TRUE(RunUntil(service, [&] { return tap->SendTimes().size() == 1; }));
    std::size_t sends = 1;
    for (const int at : {500, 1500, 3500, 7500, 15500, 31500})
    {
        clock.Set(start + boost::chrono::milliseconds(at - 1));
        RunBriefly(service);
        ASSERT_EQ(tap->SendTimes().size(), sends) << "early, before " << at;
        clock.Set(start + boost::chrono::milliseconds(at));
        ++sends;
        ASSERT_TRUE(RunUntil(service, [&] { return tap->SendTimes().size() == sends; })) << at;
    }
    clock.Set(start + boost::chrono::milliseconds(39499));
    RunBriefly(service);
    EXPECT_TRUE(results.empty());
    clock.Set(start + boost::chrono::milliseconds(39500));
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    EXPECT_EQ(SendOffsets(*tap, start), (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::TimedOut);
    EXPECT_EQ(stack.client->GetPendingCount(), 0u);
    stack.client->Abort(id);
    route.reset();
    RunBriefly(service);
}

// Over TCP a Binding is sent once and times out at 39.5 s when the server takes the
// connection but never answers; a server that is gone refuses the connection, and the
// request fails at once with NoTransport instead of waiting. (A stopped coturn
// refuses, so the time-out is shown with a listener that accepts and stays silent.)
TEST_F(StunClientCoturnTest, SilentTcpServerTimesOutOnceAndRefusedConnectionFailsAtOnce)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    boost::asio::ip::tcp::acceptor silent(service, boost::asio::ip::tcp::endpoint(Loopback, 0));
    boost::asio::ip::tcp::socket accepted(service);
    silent.async_accept(accepted, [](const boost::system::error_code&) {});
    StunRealTransports transports(service);
    const StunProtocolTapPtr tap = transports.NewProtocol();
    StunClientStack stack(service, tap, {}, {}, transports.manager, transports.factory);

    const StunTransportId id(TcpAny, Server(StunProtocolType::Tcp, silent.local_endpoint().port()));
    auto route = boost::make_shared<StunFullRoute>(stack.client, id, StunRouteOptions{true, false});
    std::vector<StunRequestResult> results;
    const RuntimeClock::time_point start = RuntimeClock::now();
    stack.client->SendRequest(id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [&results](const StunRequestResult& result) { results.push_back(result); });
    ASSERT_TRUE(RunUntil(service, [&] { return transports.manager->HasTcpTransport(id); }));
    clock.Set(start + boost::chrono::milliseconds(39499));
    RunBriefly(service);
    EXPECT_TRUE(results.empty());
    clock.Set(start + boost::chrono::milliseconds(39500));
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    RunBriefly(service);
    // The clock passed every point of the UDP schedule on its way: not one of them
    // sent again.
    EXPECT_EQ(SendOffsets(*tap, start), std::vector<std::int64_t>{0});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::TimedOut);
    // On the wire: that one Binding, whole, and nothing after it.
    ASSERT_TRUE(accepted.is_open()) << "the connection was never made";
    std::vector<std::uint8_t> wire(accepted.available());
    boost::asio::read(accepted, boost::asio::buffer(wire));
    ASSERT_GE(wire.size(), 20u);
    EXPECT_EQ(wire.size(), 20u + ((wire[2] << 8) | wire[3]));
    EXPECT_TRUE(StunMessage(wire.data(), 0, wire.size()).GetTransactionId() == tap->Sent()[0]->GetTransactionId());
    stack.client->Abort(id);
    route.reset();

    // A port nobody listens on any more.
    const std::uint16_t gone = silent.local_endpoint().port();
    silent.close();
    const StunTransportId refused(TcpAny, Server(StunProtocolType::Tcp, gone));
    route = boost::make_shared<StunFullRoute>(stack.client, refused, StunRouteOptions{true, false});
    results.clear();
    stack.client->SendRequest(refused, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [&results](const StunRequestResult& result) { results.push_back(result); });
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::NoTransport);
    EXPECT_FALSE(transports.manager->HasTcpTransport(refused));
    route.reset();
    boost::system::error_code ignored;
    accepted.close(ignored);
    RunBriefly(service);
}

} // namespace
