/*
 * Checks the parts of Corvath that run without a live edge service: static helpers that turn
 * server addresses, a processor count and command-line options into endpoint settings, and the
 * shutdown step StopEndpoint. The helpers are called directly with literal input. For the
 * shutdown, StoppingEndpoint stands in for a real endpoint: it completes its asynchronous stop on
 * a thread of its own with a preset error, and counts the immediate stops that follow. The
 * shutdown test reads those records once StopEndpoint has returned.
 */
#include "Tavrin.Corvath/Corvath.h"

#include "Tavrin.Corvath/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cerrno>
#include <thread>

using Tavrin::Corvath;

// Port 0 means the default, so "backup.example" with 0 becomes 443. The text form leaves 443 out
// whether it was given or defaulted, while 8443 stays visible. An empty server list gives an empty
// result rather than an error.
TEST(Corvath, EdgeUrisKeepTheServerOrder)
{
    const std::vector<Corvath::ServerAddress> servers = {{"primary.example", 443}, {"backup.example", 0},
                                                         {"10.0.0.1", 8443}};
    const std::vector<Tavrin::Net::WebSocketUri> uris = Corvath::BuildEdgeUris(servers);
    ASSERT_EQ(uris.size(), 3u);
    EXPECT_EQ(uris[0].ToString(), "wss://primary.example/tavrin/edge/channel");
    EXPECT_EQ(uris[1].ToString(), "wss://backup.example/tavrin/edge/channel");
    EXPECT_EQ(uris[1].GetPort(), 443u);
    EXPECT_EQ(uris[2].ToString(), "wss://10.0.0.1:8443/tavrin/edge/channel");
    EXPECT_TRUE(Corvath::BuildEdgeUris({}).empty());
}

// A processor count may be reported as 0 when it is unknown. Without the lower bound of one there
// would be no thread to run I/O; other counts pass through, so 8 gives 8.
TEST(Corvath, ProcessorCountZeroStillGivesOneIOThread)
{
    EXPECT_EQ(Corvath::IOThreadCount(0), 1u);
    EXPECT_EQ(Corvath::IOThreadCount(1), 1u);
    EXPECT_EQ(Corvath::IOThreadCount(8), 8u);
}

TEST(Corvath, NameIsTheLogName)
{
    EXPECT_EQ(Corvath().GetName(), "Tavrin.Corvath");
}

TEST(Corvath, EndpointConfigurationIsTheAgentsStaticAddressWithoutProxyLookUp)
{
    Corvath::CommandLineOptions options;
    options.agentGuid = "0f8fad5b";
    // Differs from agentGuid by its prefix, so the check of the id below shows that the address is
    // taken from the principal and not from the bare GUID.
    options.endpointPrincipal = "agent-0f8fad5b";
    options.agentInstance = "7";
    const std::vector<Tavrin::Net::WebSocketUri> uris =
        Corvath::BuildEdgeUris({{"primary.example", 8443}, {"backup.example", 0}});
    const Tavrin::Endpoint::EndpointNetworkConfiguration configuration =
        Corvath::MakeEndpointConfiguration(options, uris);
    EXPECT_EQ(configuration.type, Tavrin::Endpoint::EndpointAddressType::Static);
    EXPECT_EQ(configuration.id, "agent-0f8fad5b");
    EXPECT_EQ(configuration.agentInstance, "7");
    ASSERT_EQ(configuration.edgeUris.size(), 2u);
    EXPECT_EQ(configuration.edgeUris[0].ToString(), "wss://primary.example:8443/tavrin/edge/channel");
    EXPECT_EQ(configuration.edgeUris[1].ToString(), "wss://backup.example/tavrin/edge/channel");
    EXPECT_FALSE(configuration.discoverProxy);
}

namespace {

// An endpoint whose stop completes, from another thread as an I/O thread would, with
// the error it was given.
class StoppingEndpoint : public Tavrin::Endpoint::IEndpoint
{
public:
    explicit StoppingEndpoint(const boost::system::error_code& outcome) : m_outcome(outcome) {}
    ~StoppingEndpoint() override
    {
        // The completion thread uses this object's members, so it must end before they are
        // destroyed. Destroying a std::thread that is still joinable would also terminate the
        // process. An endpoint that was never stopped has no thread to join.
        if (m_completion.joinable())
            m_completion.join();
    }

    Tavrin::Chrono::steady_clock::duration timeout{0};
    // Atomic because the stop handler runs on the completion thread, so an immediate stop may be
    // counted there while the test reads from its own thread.
    std::atomic<int> stops{0};

private:
    void StartImpl() override {}
    void AsyncStopImpl(const Tavrin::Chrono::steady_clock::duration& t, const StopHandler& handler) override
    {
        timeout = t;
        // Kept after the call, as an endpoint may keep its handler until it goes.
        m_handler = handler;
        // Started last: the handler and the timeout are stored before the thread exists, so it
        // sees both without a lock.
        m_completion = std::thread([this] { m_handler(m_outcome); });
    }
    void StopImpl() override { ++stops; }
    // Returns a reference, so a member has to back it even though the pointer stays null; the
    // getter that returns by value can hand out nullptr directly.
    const Tavrin::Endpoint::IEndpointMessageHandlerRegistryPtr& GetMessageHandlerRegistryImpl() const override
    {
        return m_registry;
    }
    const Tavrin::Endpoint::IEndpointEventMediatorPtr& GetEventMediatorImpl() const override { return m_mediator; }
    boost::shared_ptr<Tavrin::Endpoint::PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistryImpl()
        const override
    {
        return nullptr;
    }
    const boost::shared_ptr<Tavrin::Net::ITargetedHttpClientFactory>& GetHttpClientFactoryImpl() const override
    {
        return m_httpClientFactory;
    }
    Tavrin::Endpoint::IQueuedEndpointMessageSenderPtr CreateQueuedMessageSenderImpl() override { return nullptr; }

    boost::system::error_code m_outcome;
    StopHandler m_handler;
    std::thread m_completion;
    Tavrin::Endpoint::IEndpointMessageHandlerRegistryPtr m_registry;
    Tavrin::Endpoint::IEndpointEventMediatorPtr m_mediator;
    boost::shared_ptr<Tavrin::Net::ITargetedHttpClientFactory> m_httpClientFactory;
};

} // namespace

TEST(Corvath, ShutDownStopsTheEndpointAtOnceOnlyWhenItsStopFailed)
{
    struct Case
    {
        const char* name;
        boost::system::error_code outcome;
        int stops;
    };
    const Case cases[] = {
        {"stopped in time", boost::system::error_code(), 0},
        {"time-out", boost::system::error_code(ETIMEDOUT, boost::system::generic_category()), 1},
    };
    for (const Case& c : cases)
    {
        const auto endpoint = boost::make_shared<StoppingEndpoint>(c.outcome);
        // Returns only once the handler has run, so the count is final here.
        Corvath::StopEndpoint(endpoint);
        EXPECT_EQ(endpoint->timeout, boost::chrono::milliseconds(500)) << c.name;
        EXPECT_EQ(endpoint->stops.load(), c.stops) << c.name;
        // The endpoint still holds the handler here. Had the handler captured a shared pointer to
        // the endpoint, the two would keep each other alive and the count would be 2.
        EXPECT_EQ(endpoint.use_count(), 1) << c.name << ": the stop's handler keeps no reference";
    }
}
