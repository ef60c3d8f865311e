/*
 * Runs a whole endpoint against a fake connector and fake channels, from construction through
 * connecting and answering a request to stopping and release. Its work is queued on the
 * process-wide I/O service, so a test acts, pumps that service and then looks at what was
 * recorded. Frames are made and decoded by real connections over scratch channels, which keeps the
 * tests free of hand-written wire bytes. The clock is moved by hand where a timeout matters. Since
 * the service is shared by the tests, each one has to leave it drained, with nothing queued that
 * refers to objects already gone.
 */
#include "Endpoint/Endpoint.h"

#include "Endpoint/Components/BasicEndpointComponent.h"
#include "Endpoint/Components/IEndpointComponentRegistry.h"

#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Endpoint/Connection/EndpointConnection.h"
#include "Endpoint/Events/EndpointEventSlot.h"
#include "Endpoint/Connection/EndpointIdentity.h"
#include "Endpoint/FakeWebSocketConnector.h"
#include "Endpoint/RecordingMessageHandler.h"
#include "Endpoint/ServiceDriving.h"
#include "IO/FakeMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/IHttpFileDownloadManager.h"
#include "Net/Http/ITargetedHttpClientFactory.h"
#include "Support/ManualClock.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

// A Static address prints as this id alone, which the expected "connected" event relies on.
const std::string kId = "6f1c2a9e-3b7d-4c21-9d5e-0a8b7c6d5e4f";
const EndpointAddress kOurs(EndpointAddressType::Static, kId);
const EndpointAddress kEdgeTest(EndpointAddressType::Service, "edge-test");

// A channel whose writes never complete, as over an edge that stopped reading.
class StallingChannel : public Testing::FakeMessageChannel
{
public:
    using FakeMessageChannel::FakeMessageChannel;
    // The test that uses this channel must clear these handlers at its end, or channel and
    // handlers keep each other alive.
    std::vector<IO::Channels::IOHandler> stalledWrites;

private:
    // The frame is copied and recorded before the write stalls, so a test can see that the send
    // began. The handler is kept and not called, which leaves the send outstanding for as long as
    // the test wants.
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        messagesWritten.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
        stalledWrites.push_back(handler);
    }
};

class EdgeEndpoint : public ::testing::Test
{
protected:
    EdgeEndpoint()
        : service(IO::IOServiceSingleton::Instance()->GetIOService())
        , connector(boost::make_shared<Testing::FakeWebSocketConnector>(service))
        , endpoint(boost::make_shared<Endpoint>(
              EndpointNetworkConfiguration{EndpointAddressType::Static, kId, "instance",
                                           {Net::WebSocketUri("127.0.0.1", "/", "", 8443, true)}, false},
              connector))
    {
        // The slots capture this and are given no subscriber to watch, so nothing disconnects them
        // when the fixture goes. The destructor has to run whatever is still queued while the
        // events vector exists.
        endpoint->GetEventMediator()->SubscribeConnected(
            MakeEventSlot(boost::function<IEndpointEventMediator::ConnectedSignature>(
                [this](const EndpointAddress& ours, const Net::WebSocketUri& uri) {
                    events.push_back("connected " + ours.ToString() + " " + uri.ToString());
                })));
        endpoint->GetEventMediator()->SubscribeDisconnected(MakeEventSlot(
            boost::function<IEndpointEventMediator::DisconnectedSignature>([this] { events.push_back("disconnected"); })));
    }

    // The order matters: stopping may queue a last event, releasing the endpoint may queue more
    // work, and the drain runs both before the members are destroyed. The endpoint is null here
    // when a test has already released it.
    ~EdgeEndpoint() override
    {
        if (endpoint)
            endpoint->Stop();
        endpoint.reset();
        Drain();
    }

    void Drain() { Testing::DrainService(service); }

    // Takes the endpoint from idle to connected with a receive outstanding, and works once per
    // test, since it expects exactly one connect on record. A failed assertion in here leaves this
    // helper but not the calling test.
    void Connect(const boost::shared_ptr<Testing::FakeMessageChannel>& edge)
    {
        endpoint->Start();
        ASSERT_EQ(connector->connects.size(), 1u);
        EXPECT_EQ(connector->connects[0].lines, MakeEndpointIdentityHeaderLines(EndpointAddressType::Static, kId));
        connector->Complete(boost::system::error_code(), {}, edge);
        // The wait also returns when the condition does not come true, so the assertion after it
        // is what catches a missing read.
        Testing::RunServiceUntil(service, [&] { return edge->HasPendingRead(); });
        ASSERT_TRUE(edge->HasPendingRead());
    }

    // The frame that the edge would deliver for a request from its test address.
    std::string RequestFrame(bool requiresAcknowledgement)
    {
        // The request is sent through a real connection over a scratch channel, and the bytes it
        // wrote are the frame. The scratch channel is separate from the edge's, so the frame does
        // not show up among the endpoint's own writes.
        const auto scratch = boost::make_shared<Testing::FakeMessageChannel>(service);
        const EndpointConnectionPtr writer = EndpointConnection::Create(scratch);
        // Sixteen characters, to match the offset 0 and length 16 passed for the message id.
        const std::string id = "0123456789abcdef";
        writer->AsyncSendRequestMessage(
            boost::make_shared<EndpointRequestMessage>(
                kEdgeTest, kOurs, EndpointMessageId(Utility::ConstBufferDescriptor(id.data(), id.size()), 0, 16),
                requiresAcknowledgement, true, "tavrin/nobody", "ping:1", boost::shared_ptr<Utility::SimpleBuffer>()),
            [](const boost::system::error_code&) {});
        Drain();
        // Throws if the connection wrote nothing, so a test cannot go on with an empty frame.
        return scratch->messagesWritten.at(0);
    }

    // What the endpoint wrote, read back through a frame reader.
    boost::shared_ptr<Testing::RecordingMessageHandler> ReadBack(const std::vector<std::string>& frames)
    {
        const auto scratch = boost::make_shared<Testing::FakeMessageChannel>(service);
        const EndpointConnectionPtr reader = EndpointConnection::Create(scratch);
        const auto handler = boost::make_shared<Testing::RecordingMessageHandler>();
        for (const std::string& frame : frames)
        {
            // One receive takes one frame, so it is asked for anew each time. The drain before the
            // delivery lets the read reach the channel, and the one after it lets the handler
            // record the message.
            reader->AsyncReceive(handler);
            Drain();
            scratch->DeliverMessage(frame);
            Drain();
        }
        return handler;
    }

    // Declared first, so the clock exists before the endpoint is built and is destroyed after it.
    Testing::ManualClock clock;
    boost::asio::io_service& service;
    boost::shared_ptr<Testing::FakeWebSocketConnector> connector;
    boost::shared_ptr<Endpoint> endpoint;
    std::vector<std::string> events;
};

TEST_F(EdgeEndpoint, IsBuiltIdleAndHandsOutOneRegistryAndANewSenderPerCall)
{
    // Draining first lets a connect that the constructor had merely queued show itself.
    Drain();
    EXPECT_TRUE(connector->connects.empty());
    EXPECT_TRUE(endpoint->GetMessageHandlerRegistry());
    EXPECT_EQ(endpoint->GetMessageHandlerRegistry(), endpoint->GetMessageHandlerRegistry());
    const IQueuedEndpointMessageSenderPtr one = endpoint->CreateQueuedMessageSender();
    const IQueuedEndpointMessageSenderPtr two = endpoint->CreateQueuedMessageSender();
    EXPECT_TRUE(one && two);
    EXPECT_NE(one, two);
}

// Every component keeps the HTTP client factory, which is made over the HTTP client
// component: held strongly, that closed a cycle that kept the endpoint alive.
TEST_F(EdgeEndpoint, HttpClientFactoryCycleKeepsNoEndpointAlive)
{
    // A weak pointer, so the test itself does not keep the factory. That it has not expired on the
    // next line shows that the endpoint holds it.
    const boost::weak_ptr<Net::ITargetedHttpClientFactory> factory = endpoint->GetHttpClientFactory();
    ASSERT_FALSE(factory.expired());
    EXPECT_TRUE(factory.lock()->CreateHttpClient(0));
    // Released without a stop, so destruction alone has to free everything. The fixture's
    // destructor then finds a null pointer.
    endpoint.reset();
    Drain();
    EXPECT_TRUE(factory.expired());
}

// A download manager as a component does nothing; it only has to be one.
class IdleDownloadManager : public Net::IHttpFileDownloadManager,
                            public BasicEndpointComponent<IdleDownloadManager>
{
    bool IsStoppedImpl() override { return false; }
    void StopImpl() override {}
    void AsyncDownloadFileImpl(const Net::HttpUri&, const boost::filesystem::path&, const DownloadHandler&) override {}
    void OnInitialize(const IEndpointFacilities&) override {}
};

// Every component keeps the file-downloader factory, which keeps the download manager:
// held strongly, the manager would keep itself, and the whole endpoint, alive.
TEST(EdgeEndpointAssembly, RegressionTheDownloadManagerCycleKeepsNoEndpointAlive)
{
    boost::weak_ptr<IdleDownloadManager> manager;
    boost::shared_ptr<Endpoint> endpoint = boost::make_shared<Endpoint>(
        EndpointNetworkConfiguration{EndpointAddressType::Static, kId, "instance", {}, false},
        EndpointComponentInstallers{[&manager](IEndpointComponentRegistry& components, const EndpointNetworkConfiguration&) {
            // The local pointer ends with the installer, so from then on the manager lives through
            // the endpoint's components and not through the test.
            const auto made = boost::make_shared<IdleDownloadManager>();
            manager = made;
            components.Add<Net::IHttpFileDownloadManager>(made);
        }});
    // Without this check, a manager dropped during construction would pass the last expectation
    // for the wrong reason.
    ASSERT_FALSE(manager.expired());
    const boost::weak_ptr<Endpoint> gone = endpoint;
    endpoint.reset();
    Testing::DrainService(IO::IOServiceSingleton::Instance()->GetIOService());
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(manager.expired());
}

TEST_F(EdgeEndpoint, AsyncStopBeforeStartSucceedsOnce)
{
    std::vector<boost::system::error_code> results;
    endpoint->AsyncStop(boost::chrono::milliseconds(500),
                        [&](const boost::system::error_code& error) { results.push_back(error); });
    Drain();
    // One second is well past the 500 ms limit, so a timer left running after the early success
    // would now report a second result.
    clock.Advance(boost::chrono::seconds(1));
    // The condition is never true, so the service is pumped for the whole wait and a late second
    // call has time to arrive.
    Testing::RunServiceUntil(service, [] { return false; });
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{boost::system::error_code()}));
}

TEST_F(EdgeEndpoint, RequestForAnApplicationNobodyRegisteredIsAnsweredWithServiceUnavailable)
{
    const auto edge = boost::make_shared<Testing::FakeMessageChannel>(service);
    Connect(edge);
    EXPECT_EQ(events, (std::vector<std::string>{"connected " + kId + " wss://127.0.0.1:8443/"}));
    // The request asks for an acknowledgement, so the single write expected below also shows that
    // none was sent.
    const std::string request = RequestFrame(true);
    edge->DeliverMessage(request);
    Testing::RunServiceUntil(service, [&] { return !edge->messagesWritten.empty(); });
    ASSERT_EQ(edge->messagesWritten.size(), 1u) << "no handler: no acknowledgement, only the error";

    const auto answers = ReadBack(edge->messagesWritten);
    ASSERT_EQ(answers->errors.size(), 1u);
    EXPECT_EQ(answers->errors[0]->GetTo(), kEdgeTest);
    EXPECT_EQ(answers->errors[0]->GetCategory(), "tavrin.edge.channel");
    EXPECT_EQ(answers->errors[0]->GetCode(), 3);
    EXPECT_EQ(answers->errors[0]->GetDescription(), "Service unavailable");
    // The error must carry the request's id, or the sender could not match the two. The id is read
    // back from the same frame that was delivered.
    EXPECT_EQ(answers->errors[0]->GetId(), ReadBack({request})->requests.at(0)->GetId());
    EXPECT_TRUE(edge->HasPendingRead()) << "the next receive is outstanding";
}

TEST_F(EdgeEndpoint, AsyncStopTimesOutWhileASendStallsAndALaterStopCallsNothingMore)
{
    const auto edge = boost::make_shared<StallingChannel>(service);
    Connect(edge);
    // The endpoint has no handler for this request, so it answers with an error, and the write of
    // that answer is the one that stalls.
    edge->DeliverMessage(RequestFrame(true));
    Testing::RunServiceUntil(service, [&] { return edge->stalledWrites.size() == 1; });
    ASSERT_EQ(edge->stalledWrites.size(), 1u);

    std::vector<boost::system::error_code> results;
    endpoint->AsyncStop(boost::chrono::milliseconds(500),
                        [&](const boost::system::error_code& error) { results.push_back(error); });
    // The manual clock has not moved yet, so the stop must still be waiting for the stalled write.
    Drain();
    EXPECT_TRUE(results.empty());
    // Exactly the limit is enough: the timeout is due at 500 ms, not after it.
    clock.Advance(boost::chrono::milliseconds(500));
    Testing::RunServiceUntil(service, [&] { return !results.empty(); });
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{
                           boost::system::error_code(ETIMEDOUT, boost::system::generic_category())}));

    // Stopping twice after the timed-out stop must be harmless and must not call its handler
    // again.
    endpoint->Stop();
    endpoint->Stop();
    Drain();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(events.back(), "disconnected");
    // The stalled completion holds the channel that holds it.
    edge->stalledWrites.clear();
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
