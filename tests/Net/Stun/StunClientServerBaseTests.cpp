/*
 * Puts small engines on a recording manager and factory and compares the ordered call log and
 * destination lists with what is expected. An engine's destination names its protocol and travels
 * with its routes, so two engines sharing one manager can be told apart. Route objects add
 * themselves when built and remove themselves when destroyed, provided the engine still exists and
 * the route was not released. Only the test of a reclaim without an owner runs the io_context,
 * because that completion is posted.
 */
#include "Net/Stun/StunClientServerBase.h"

#include "FakeStunTransportManager.h"
#include "Net/Stun/StunChannelApplicationData.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunHalfRoute.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

// Discards whatever it is given. The tests need a protocol just for its identity: two instances
// let them see which engine a destination or a stop belongs to.
class NullProtocol : public IStunProtocol
{
public:
    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId&, const Tavrin::Utility::ConstBufferDescriptor&, std::size_t, std::size_t) override {}
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
    }
};

class Engine : public StunClientServerBase
{
public:
    Engine(const IStunProtocolPtr& protocol, const IStunTransportManagerPtr& manager,
           const IStunTransportProtocolFactoryPtr& factory, bool stopTransportsOnStop)
        : StunClientServerBase(protocol, manager, factory, stopTransportsOnStop)
    {
    }
};

StunEndPoint Udp(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address(address)), port);
}

class StunClientServerBaseTest : public ::testing::Test
{
protected:
    // Engines made here share the fixture's manager and factory, so their calls land in one log
    // and their stops add up in one counter.
    boost::shared_ptr<Engine> MakeEngine(const IStunProtocolPtr& protocol, bool stopTransportsOnStop)
    {
        return boost::make_shared<Engine>(protocol, manager, factory, stopTransportsOnStop);
    }

    // Declared ahead of the factory, whose initializer takes it. Members are built in this order
    // and destroyed in reverse, so the service is there first and goes later.
    boost::asio::io_context service;
    boost::shared_ptr<FakeStunTransportManager> manager = boost::make_shared<FakeStunTransportManager>();
    boost::shared_ptr<FakeStunTransportProtocolFactory> factory =
        boost::make_shared<FakeStunTransportProtocolFactory>(service);
    IStunProtocolPtr protocolA = boost::make_shared<NullProtocol>();
    IStunProtocolPtr protocolB = boost::make_shared<NullProtocol>();
    StunTransportId id{Udp("10.0.0.2", 50000), Udp("192.0.2.10", 3478)};
};

// Routes carry the engine's own destination, the same object on every route, so that
// the packets reach this engine's protocol and no other.
TEST_F(StunClientServerBaseTest, RoutesCarryTheEnginesDestination)
{
    const auto a = MakeEngine(protocolA, true);
    const auto b = MakeEngine(protocolB, true);
    a->AddHalfRoute(id.local, {true, false});
    a->AddFullRoute(id, {false, true});
    b->AddFullRoute(id, {});
    // One destination is recorded per added route, in call order: entries 0 and 1 come from a,
    // entry 2 from b.
    ASSERT_EQ(manager->destinations.size(), 3u);
    EXPECT_EQ(manager->destinations[0], manager->destinations[1]);
    EXPECT_EQ(manager->destinations[0]->GetProtocol(), protocolA);
    EXPECT_EQ(manager->destinations[0]->GetFactory(), factory);
    EXPECT_EQ(manager->destinations[2]->GetProtocol(), protocolB);
    // The log spells out the route options: {true, false} gives "create", {false, true} gives
    // "fingerprint", and default options give "none" in the reclaim test below.
    EXPECT_EQ(manager->calls[0], "AddHalfRoute " + id.local.ToString() + " create");
    EXPECT_EQ(manager->calls[1], "AddFullRoute " + id.text + " fingerprint");
    // MakeEngine passes no io_context, so the engine can know this one only through the factory.
    EXPECT_EQ(&a->GetIoService(), &service);
    EXPECT_EQ(a->GetTransportProtocolFactory(), factory);
    EXPECT_EQ(a->GetLockLevel(), 40002000);
    EXPECT_EQ(a->GetMaxMessageSize(id), 65507u);
}

// Stop aborts only the transports routed to this engine's protocol, and only when the
// engine was built to; the factory stops either way.
TEST_F(StunClientServerBaseTest, StopAbortsOnlyItsOwnProtocolsTransports)
{
    const auto stopping = MakeEngine(protocolA, true);
    const auto keeping = MakeEngine(protocolB, false);
    // The engine that keeps its transports stops first, while the list is still empty; in the
    // other order an entry from protocolA would already be there and the emptiness check could not
    // be made.
    keeping->Stop();
    EXPECT_EQ(factory->stops, 1);
    EXPECT_TRUE(manager->stoppedDestinations.empty());
    stopping->Stop();
    EXPECT_EQ(factory->stops, 2);
    ASSERT_EQ(manager->stoppedDestinations.size(), 1u);
    EXPECT_EQ(manager->stoppedDestinations[0], protocolA);
}

// Every application-data operation reaches the manager unchanged.
TEST_F(StunClientServerBaseTest, ApplicationDataGoesToTheManager)
{
    const auto engine = MakeEngine(protocolA, true);
    const std::uint8_t bytes[3] = {1, 2, 3};
    // The log entry holds the buffer's size, 3 here, and the remote end point, so a truncated
    // buffer or a swapped address would show.
    engine->AsyncSendToHalfRoute(id.local, Tavrin::Utility::ConstBufferDescriptor(bytes, 3), id.remote,
                                 [](const boost::system::error_code&, std::size_t) {});
    engine->AsyncReadSome(id, Tavrin::Utility::MutableBufferDescriptor(), [](const boost::system::error_code&, std::size_t) {});
    engine->AsyncShutdownWrite(id, [](const boost::system::error_code&) {});
    engine->Abort(id);
    const std::vector<std::string> expected = {"AsyncSendToHalfRoute 3 " + id.remote.ToString(), "AsyncReadSome",
                                               "AsyncShutdownWrite", "Abort"};
    EXPECT_EQ(manager->calls, expected);
}

// The route outlives the application-data route and goes after it; an owner already
// gone gets no call.
TEST_F(StunClientServerBaseTest, ApplicationDataRouteLifetime)
{
    auto engine = MakeEngine(protocolA, true);
    {
        // Locals are destroyed in reverse order, so data goes before route at the closing brace
        // and the log ends with the two removals in that order.
        const auto route = boost::make_shared<StunHalfRoute>(engine, id.local, StunRouteOptions{true, false});
        const auto data = boost::make_shared<StunChannelApplicationData>(engine, id, route);
        EXPECT_EQ(data->GetTransportId(), id);
    }
    const std::vector<std::string> expected = {"AddHalfRoute " + id.local.ToString() + " create",
                                               "AddApplicationDataRoute " + id.text,
                                               "RemoveApplicationDataRoute " + id.text,
                                               "RemoveHalfRoute " + id.local.ToString()};
    EXPECT_EQ(manager->calls, expected);

    manager->calls.clear();
    auto full = boost::make_shared<StunFullRoute>(engine, id, StunRouteOptions{false, true});
    auto data = boost::make_shared<StunChannelApplicationData>(engine, id, full);
    // Dropping the caller's reference must not remove the route: the engine is still alive here,
    // so a removal would be logged if data did not hold the route itself.
    full.reset();
    // Neither the route nor data may keep the engine alive. If one did, data.reset() would still
    // find an owner and removals would be logged.
    engine.reset();
    data.reset();
    const std::vector<std::string> outlived = {"AddFullRoute " + id.text + " fingerprint", "AddApplicationDataRoute " + id.text};
    EXPECT_EQ(manager->calls, outlived);
}

// A route leaves with the destination it came with, so that the manager drops the use
// of this engine's protocol and no other.
TEST_F(StunClientServerBaseTest, RoutesLeaveWithTheEnginesDestination)
{
    const auto a = MakeEngine(protocolA, true);
    {
        const auto half = boost::make_shared<StunHalfRoute>(a, id.local, StunRouteOptions{});
        const auto full = boost::make_shared<StunFullRoute>(a, id, StunRouteOptions{});
    }
    ASSERT_EQ(manager->removedDestinations.size(), 2u);
    EXPECT_EQ(manager->removedDestinations[0], manager->destinations[0]);
    EXPECT_EQ(manager->removedDestinations[1], manager->destinations[0]);
}

// Reclaim hands the handler to the owner once and releases the route: its destruction
// removes nothing afterwards.
TEST_F(StunClientServerBaseTest, ReclaimGoesToTheOwnerOnce)
{
    const auto engine = MakeEngine(protocolA, true);
    {
        const auto route = boost::make_shared<StunFullRoute>(engine, id, StunRouteOptions{});
        route->Reclaim([](const boost::system::error_code&) {});
    }
    const std::vector<std::string> expected = {"AddFullRoute " + id.text + " none", "ReclaimFullRoute"};
    EXPECT_EQ(manager->calls, expected);
}

// A reclaim whose owner is gone used to drop its handler, so the caller waited for ever;
// it now completes once, posted, with NoTransport. A second reclaim of a released route
// does the same.
TEST_F(StunClientServerBaseTest, RegressionReclaimWithoutOwnerNeverCompletes)
{
    auto engine = MakeEngine(protocolA, true);
    const auto route = boost::make_shared<StunFullRoute>(engine, id, StunRouteOptions{});
    // This was the last reference to the engine, so the route is left with an owner that no longer
    // exists.
    engine.reset();
    std::vector<boost::system::error_code> ends;
    route->Reclaim([&](const boost::system::error_code& error) { ends.push_back(error); });
    route->Reclaim([&](const boost::system::error_code& error) { ends.push_back(error); });
    // Still empty after both calls: the handlers must wait for the service to run, so a caller is
    // not re-entered from inside Reclaim.
    EXPECT_TRUE(ends.empty());
    service.run();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], make_error_code(StunFailureCode::NoTransport));
    EXPECT_EQ(ends[1], make_error_code(StunFailureCode::NoTransport));
    EXPECT_EQ(manager->calls.size(), 1u);
}

// A reclaimed route is not removed again.
TEST_F(StunClientServerBaseTest, ReleasedRouteIsNotRemoved)
{
    const auto engine = MakeEngine(protocolA, true);
    {
        StunFullRoute route(engine, id, StunRouteOptions{});
        // Release comes while the engine is alive, so the missing removal is due to the release
        // and not to a lost owner.
        route.Release();
    }
    ASSERT_EQ(manager->calls.size(), 1u);
}

} // namespace
