/*
 * Checks how an incoming message finds its handler, how our own address follows the connection,
 * and how components are told of the same events. Handlers are tied to an owner held weakly, so
 * tests drop owners and watch the lookup move on to a less specific handler. Connection events are
 * queued by the mediator on the I/O service, so their effect is visible only after that service
 * has run. The last test runs the service elsewhere while it reads a component's URI itself.
 */
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"

#include "Endpoint/Components/BasicEndpointComponent.h"
#include "Endpoint/Components/EndpointComponentRegistry.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "Support/IOServiceRunner.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

const EndpointAddress kSender(EndpointAddressType::Static, "sender");

// One owner per level of the lookup, so a test can end the life of one handler and leave the other
// two in place.
struct Owners
{
    boost::shared_ptr<int> pair = boost::make_shared<int>(1);
    boost::shared_ptr<int> topic = boost::make_shared<int>(2);
    boost::shared_ptr<int> fallback = boost::make_shared<int>(3);
};

// Makes a handler that records its name when called. The list is captured by reference and must
// outlive the handler; the name is copied.
EndpointRequestHandler Named(const boost::shared_ptr<int>& owner, std::vector<std::string>& calls, const std::string& name)
{
    return EndpointRequestHandler(owner, [&calls, name](const EndpointAddress&, const EndpointMessageId&,
                                                        const std::string&, const std::string&,
                                                        const boost::shared_ptr<Utility::SimpleBuffer>&) {
        calls.push_back(name);
    });
}

class HandlerRegistry : public ::testing::Test
{
protected:
    HandlerRegistry()
        : mediator(boost::make_shared<EndpointEventMediator>(service))
        , ours(OurEndpointAddressManager::Create(
              mediator, EndpointNetworkConfiguration{EndpointAddressType::Multi, "agent-1", "", {}, false}))
        , registry(boost::make_shared<EndpointMessageHandlerRegistry>(ours))
    {
    }

    // Which handler a request on (topic, subtopic) from sender reaches, or "".
    std::string Route(const std::string& topic, const std::string& subtopic, const EndpointAddress& sender = kSender)
    {
        const auto request = boost::make_shared<EndpointRequestMessage>(
            sender, EndpointAddress::Internal(), EndpointMessageId(), false, true, topic, subtopic,
            boost::make_shared<Utility::SimpleBuffer>());
        const IEndpointMessageHandlerRegistry::RequestFunction handler = registry->GetRequestHandler(request);
        // An empty function means that no handler applies. "?" below is a different failure: a
        // handler was returned, but calling it recorded nothing.
        if (!handler)
            return "";
        calls.clear();
        handler(sender, EndpointMessageId(), topic, subtopic, request->GetContent());
        return calls.empty() ? "?" : calls.back();
    }

    boost::asio::io_service service;
    boost::shared_ptr<EndpointEventMediator> mediator;
    boost::shared_ptr<OurEndpointAddressManager> ours;
    boost::shared_ptr<EndpointMessageHandlerRegistry> registry;
    std::vector<std::string> calls;
};

TEST_F(HandlerRegistry, PairBeforeTopicBeforeDefaultAndGoneOwnersFallThrough)
{
    Owners owners;
    EXPECT_EQ(Route("t", "s"), "");
    registry->SetRequestHandler(Named(owners.fallback, calls, "default"));
    registry->SetRequestHandler(std::string("t"), Named(owners.topic, calls, "topic"));
    registry->SetRequestHandler("t", "s", Named(owners.pair, calls, "pair"));
    EXPECT_EQ(Route("t", "s"), "pair");
    EXPECT_EQ(Route("t", "S"), "topic") << "subtopics match case-sensitively";
    EXPECT_EQ(Route("other", "s"), "default");

    // The callable keeps the owner alive after every other reference has gone.
    const auto request = boost::make_shared<EndpointRequestMessage>(kSender, kSender, EndpointMessageId(), false, true,
                                                                    "t", "s", boost::make_shared<Utility::SimpleBuffer>());
    // Fetched directly rather than through Route(), whose copy of the callable is gone when it
    // returns. Holding one here is what lets the test drop the owner while a call could still be
    // made.
    IEndpointMessageHandlerRegistry::RequestFunction held = registry->GetRequestHandler(request);
    boost::weak_ptr<int> pairOwner = owners.pair;
    owners.pair.reset();
    EXPECT_FALSE(pairOwner.expired());
    // Releases the last strong reference. From here on the pair slot counts as empty, and the same
    // request reaches the topic handler, then the default, as their owners go in turn.
    held.clear();
    EXPECT_TRUE(pairOwner.expired());
    EXPECT_EQ(Route("t", "s"), "topic");
    owners.topic.reset();
    EXPECT_EQ(Route("t", "s"), "default");
    owners.fallback.reset();
    EXPECT_EQ(Route("t", "s"), "");
}

TEST_F(HandlerRegistry, ReplacementAndRefusingPredicates)
{
    Owners owners;
    registry->SetRequestHandler("t", "s", Named(owners.pair, calls, "first"));
    // The same pair again: the later registration takes the slot, although the first handler's
    // owner is still alive.
    registry->SetRequestHandler("t", "s", Named(owners.pair, calls, "second"));
    EXPECT_EQ(Route("t", "s"), "second");
    registry->SetRequestHandler(Named(owners.fallback, calls, "default"));
    // Takes over the slot for the same pair once more, now with a condition on the sender and on
    // our own address. Both parts must hold for the handler to be returned.
    registry->SetRequestHandler(
        "t", "s",
        [](const EndpointAddress& sender, const IOurEndpointAddressManagerPtr& manager) {
            return sender.GetId() == "friend" && manager->GetOurAddress().GetId() == "agent-1";
        },
        Named(owners.pair, calls, "guarded"));
    EXPECT_EQ(Route("t", "s", EndpointAddress(EndpointAddressType::Static, "friend")), "guarded");
    // A refusal yields nothing, even with a less specific handler that would accept.
    EXPECT_EQ(Route("t", "s"), "");
}

TEST_F(HandlerRegistry, AnswerSlotsHoldTheirOwnersWeakly)
{
    const auto ack = boost::make_shared<EndpointAcknowledgementMessage>(kSender, kSender, EndpointMessageId());
    EXPECT_FALSE(registry->GetAcknowledgementHandler(ack));
    boost::shared_ptr<int> owner = boost::make_shared<int>(0);
    // Hides the fixture's list of the same name; here a plain count is enough.
    int calls = 0;
    registry->SetAcknowledgementHandler(
        EndpointAcknowledgementHandler(owner, [&calls](const EndpointAddress&, const EndpointMessageId&) { ++calls; }));
    registry->GetAcknowledgementHandler(ack)(kSender, EndpointMessageId());
    EXPECT_EQ(calls, 1);
    owner.reset();
    EXPECT_FALSE(registry->GetAcknowledgementHandler(ack));
    // No result handler was ever set, so this slot is empty from the start, not through a lost
    // owner.
    EXPECT_FALSE(registry->GetResultHandler(boost::make_shared<EndpointResultMessage>(
        kSender, kSender, EndpointMessageId(), boost::make_shared<Utility::SimpleBuffer>())));
}

TEST_F(HandlerRegistry, OurAddressFollowsTheConnection)
{
    EXPECT_EQ(ours->GetOurAddress(), EndpointAddress(EndpointAddressType::Multi, "agent-1", ""));
    mediator->NotifyConnected(EndpointAddress(EndpointAddressType::Multi, "agent-1", "5"),
                              Net::WebSocketUri("edge", "/tavrin/edge/channel", "", 0, true));
    service.run();
    EXPECT_EQ(ours->GetOurAddress(), EndpointAddress(EndpointAddressType::Multi, "agent-1", "5"));
    // Sent twice on purpose: a repeated disconnect must leave the address as the first one did,
    // with the third part empty again.
    mediator->NotifyDisconnected();
    mediator->NotifyDisconnected();
    // The earlier run() ended for lack of work, and without a restart the queued disconnects would
    // not be processed.
    service.restart();
    service.run();
    EXPECT_EQ(ours->GetOurAddress(), EndpointAddress(EndpointAddressType::Multi, "agent-1", ""));
}

// Writes down each hook as it is called. The connection hooks also record what the component
// reports about itself at that moment, which shows that its state is updated before the hook runs.
// The using declarations make the two accessors callable from the tests.
class RecordingComponent : public BasicEndpointComponent<RecordingComponent>
{
public:
    std::vector<std::string> hooks;

    using BasicEndpointComponentBase::GetChannelServiceUri;
    using BasicEndpointComponentBase::IsConnected;

private:
    void OnInitialize(const IEndpointFacilities&) override { hooks.push_back("initialize"); }
    void OnStart() override { hooks.push_back("start"); }
    void OnStop() override { hooks.push_back("stop"); }
    void OnConnected() override
    {
        hooks.push_back(std::string("connected ") + (IsConnected() ? "up " : "down ") +
                        GetChannelServiceUri()->GetHost());
    }
    void OnDisconnected() override { hooks.push_back(std::string("disconnected ") + (IsConnected() ? "up" : "down")); }
    void OnConnectFailed() override { hooks.push_back("connect failed"); }
};

class IRecording
{
public:
    virtual ~IRecording() = default;
};

// Has a second base besides the component one, so it can be registered under an interface that is
// not its own type.
class RecordingService : public IRecording, public BasicEndpointComponent<RecordingService>
{
    void OnInitialize(const IEndpointFacilities&) override {}
};

TEST_F(HandlerRegistry, ComponentsGetTheirHooksAndKeepTheLastUri)
{
    const boost::shared_ptr<EndpointComponentRegistry> components = boost::make_shared<EndpointComponentRegistry>();
    auto component = boost::make_shared<RecordingComponent>();
    auto second = boost::make_shared<RecordingComponent>();
    components->Add<RecordingComponent>(component);
    // A second component under a type already registered is not kept. The first stays in place,
    // and resetting the local pointer then destroys the second.
    components->Add<RecordingComponent>(second);
    boost::weak_ptr<RecordingComponent> secondWeak = second;
    second.reset();
    EXPECT_TRUE(secondWeak.expired()) << "the second registration is released";
    EXPECT_EQ(components->Find<RecordingComponent>(), component);
    EXPECT_FALSE(components->HasComponent(typeid(IRecording)));
    const auto service2 = boost::make_shared<RecordingService>();
    components->Add<IRecording>(service2);
    // The lookup has to return the IRecording part of the object, so the expected address is
    // converted the same way instead of comparing with the raw object pointer.
    EXPECT_EQ(components->Find<IRecording>().get(), static_cast<IRecording*>(service2.get()));
    {
        // The facilities live only in this block. Components must take what they need during
        // InitializeAll and may not keep a reference to the object itself.
        const EndpointFacilities facilities(mediator, registry, nullptr, ours, components, nullptr, nullptr);
        components->InitializeAll(facilities);
    }
    components->StartAll();
    // The four events are queued here and delivered in this order by the run() below, before
    // StopAll().
    mediator->NotifyConnected(ours->GetOurAddress(), Net::WebSocketUri("first", "/p", "", 0, true));
    mediator->NotifyConnected(ours->GetOurAddress(), Net::WebSocketUri("second", "/p", "", 0, true));
    mediator->NotifyDisconnected();
    mediator->NotifyConnectFailed();
    service.run();
    components->StopAll();
    EXPECT_EQ(component->hooks, (std::vector<std::string>{"initialize", "start", "connected up first",
                                                          "connected up second", "disconnected down", "connect failed",
                                                          "stop"}));
    // The disconnect and the failed attempt do not clear the URI; the one from the latest
    // successful connection stays available.
    EXPECT_EQ(component->GetChannelServiceUri()->GetHost(), "second");
    EXPECT_FALSE(component->IsConnected());
}

// Named after the fault: the kept edge URI was replaced on the event queue while
// components copied it on other threads, without a lock.
TEST(BasicEndpointComponentBase, ChannelServiceUriCopyNeverSeesAHalfReplacedUri)
{
    Testing::IOServiceRunner runner(1);
    const auto mediator = boost::make_shared<EndpointEventMediator>(runner.Service());
    const auto ours = OurEndpointAddressManager::Create(
        mediator, EndpointNetworkConfiguration{EndpointAddressType::Static, "agent-1", "", {}, false});
    const auto components = boost::make_shared<EndpointComponentRegistry>();
    const auto component = boost::make_shared<RecordingComponent>();
    components->Add<RecordingComponent>(component);
    {
        const EndpointFacilities facilities(mediator, nullptr, nullptr, ours, components, nullptr, nullptr);
        components->InitializeAll(facilities);
    }
    // The two hosts differ in length as well as content, so a mixture of old and new text, or a
    // wrong length, matches neither.
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    const int events = 2000;
    // Odd turns use a and even turns use b. The last turn is 1999, so the URI left at the end has
    // host a, which the check after the loop relies on.
    for (int i = 0; i < events; ++i)
        mediator->NotifyConnected(ours->GetOurAddress(), Net::WebSocketUri(i % 2 ? a : b, "/p", "", 0, true));
    int bad = 0;
    // Reads while the queued events may still be replacing the URI. Before the first event has
    // been handled the optional is empty, and that turn is skipped.
    for (int i = 0; i < 20000; ++i)
        if (const boost::optional<Net::WebSocketUri> uri = component->GetChannelServiceUri())
            if (uri->GetHost() != a && uri->GetHost() != b)
                ++bad;
    // Must come before the hooks are read: the runner's thread appends to that vector without a
    // lock.
    runner.Join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(component->GetChannelServiceUri()->GetHost(), a);
    // 2000 connected hooks plus one for initialize. StartAll() is not called here, so there is no
    // start entry.
    EXPECT_EQ(component->hooks.size(), static_cast<std::size_t>(events) + 1);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
