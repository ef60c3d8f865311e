/*
 * Checks that HTTP requests made through the component's clients go to the host of the latest edge
 * connection, whatever host they name. A connection event passes from the mediator to the
 * component, and a client reads the resulting URI when it sends, then hands the rewritten request
 * to an inner client. Here the inner clients are fakes that record the request and post a preset
 * outcome to the fixture's service. Nothing runs until that service is drained, so the tests drain
 * it before they look at events or handlers. The last test covers the client creation that the
 * component base offers by itself.
 */
#include "Endpoint/Components/TavrinHttpClientComponent.h"

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointErrorCode.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/ServiceDriving.h"
#include "Net/Http/HttpHeaderMap.h"
#include "Net/Http/ITargetedHttpClientFactory.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

// Records what reaches it and answers each request, on the service, with a set
// outcome.
class FakeHttpClient : public Net::IHttpClient
{
public:
    // Fakes given the same log write to it in one common order, whichever of them is asked;
    // without a log only the fake's own list is kept.
    explicit FakeHttpClient(boost::asio::io_service& service, std::vector<std::string>* log = nullptr)
        : m_service(service), m_log(log)
    {
    }

    std::vector<Net::HttpRequest> requests;
    // Left alone, these answer with success and a null response. Set them before the request they
    // are meant for.
    boost::system::error_code error;
    boost::shared_ptr<Net::HttpResponse> response;

private:
    void AsyncRequestImpl(const Net::HttpRequest& request, const Net::HttpResponseHandler& handler) override
    {
        requests.push_back(request);
        if (m_log)
            m_log->push_back(request.GetUri().ToString());
        // Copied now, so a later change to the fields does not alter an answer already queued.
        // Posting it keeps the handler from running inside AsyncRequest.
        const boost::system::error_code e = error;
        const boost::shared_ptr<Net::HttpResponse> r = response;
        boost::asio::post(m_service, [handler, e, r] { handler(e, r); });
    }

    boost::asio::io_service& m_service;
    std::vector<std::string>* m_log;
};

struct Outcome
{
    // A count and not a flag, so that a handler called twice is told from one called once.
    int calls = 0;
    boost::system::error_code error;
    boost::shared_ptr<Net::HttpResponse> response;
};

class TavrinHttpClientComponentTest : public ::testing::Test
{
protected:
    TavrinHttpClientComponentTest()
        : mediator(boost::make_shared<EndpointEventMediator>(service))
        , component(boost::make_shared<TavrinHttpClientComponent>(service, [this] {
            // Runs when the component wants an inner client. Keeping the pointer lets a test
            // preset the outcome and read the requests of the fake behind a client.
            inners.push_back(boost::make_shared<FakeHttpClient>(service, &sent));
            return inners.back();
        }))
    {
        // Only the mediator is supplied, and the facilities object ends with this constructor, so
        // the component must take what it needs during Initialize.
        const EndpointFacilities facilities(mediator, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        component->Initialize(facilities);
    }

    void Connect(const Net::WebSocketUri& uri)
    {
        mediator->NotifyConnected(EndpointAddress(EndpointAddressType::Service, "me", "1"), uri);
        // Runs what the notification queued on the service, so that a request sent next already
        // sees the new URI.
        Testing::DrainService(service);
    }

    void Disconnect()
    {
        mediator->NotifyDisconnected();
        Testing::DrainService(service);
    }

    static Net::HttpRequest Request(const std::string& url)
    {
        // The parse result is dereferenced unchecked: pass only URLs that parse.
        return Net::HttpRequest(Net::HttpMethod::GET, *Net::HttpUri::Parse(url));
    }

    // Sends through the client and returns the URL the inner clients were asked for.
    std::string SentUrl(Net::IHttpClient& client, const std::string& url)
    {
        // The count shows that this call sent exactly one request; without it, an earlier URL at
        // the back of the log could pass for the result.
        const std::size_t before = SentCount();
        client.AsyncRequest(Request(url), [](const boost::system::error_code&,
                                             const boost::shared_ptr<Net::HttpResponse>&) {});
        Testing::DrainService(service);
        EXPECT_EQ(SentCount(), before + 1);
        // The expectation above does not stop the test, so an empty log must not reach back().
        return sent.empty() ? std::string() : sent.back();
    }

    std::size_t SentCount() const { return sent.size(); }

    // Declared first, so it is built before the mediator and the component that are given it, and
    // destroyed after them.
    boost::asio::io_service service;
    boost::shared_ptr<EndpointEventMediator> mediator;
    std::vector<boost::shared_ptr<FakeHttpClient>> inners;
    boost::shared_ptr<TavrinHttpClientComponent> component;
    std::vector<std::string> sent;
};

// With no edge known yet there is no host to redirect to. The client must then fail the request
// itself, through the service, and not let it out to the host it names.
TEST_F(TavrinHttpClientComponentTest, RequestBeforeFirstConnectionIsSentNowhere)
{
    const Net::IHttpClientPtr client = component->CreateHttpClient();
    Outcome outcome;
    client->AsyncRequest(Request("https://attacker.example/api/x"),
                         [&outcome](const boost::system::error_code& e, const boost::shared_ptr<Net::HttpResponse>& r) {
                             ++outcome.calls;
                             outcome.error = e;
                             outcome.response = r;
                         });
    EXPECT_EQ(outcome.calls, 0) << "the handler ran inside AsyncRequest";
    Testing::DrainService(service);

    ASSERT_EQ(inners.size(), 1u);
    EXPECT_TRUE(inners[0]->requests.empty());
    EXPECT_EQ(outcome.calls, 1);
    // The fake would have answered with success, so this error can only come from the client in
    // front of it.
    EXPECT_EQ(outcome.error, MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen));
    EXPECT_FALSE(outcome.response);

    // A connect failure teaches nothing either.
    mediator->NotifyConnectFailed();
    Testing::DrainService(service);
    client->AsyncRequest(Request("http://other.example/"),
                         [](const boost::system::error_code&, const boost::shared_ptr<Net::HttpResponse>&) {});
    Testing::DrainService(service);
    EXPECT_TRUE(inners[0]->requests.empty());
}

// One redirect: the edge connected to, the URL the caller asks for and the URL the inner client
// must get. A port of 0 in the edge URI means the default port of the scheme.
struct RedirectCase
{
    const char* name;
    Net::WebSocketUri edge;
    const char* requested;
    const char* sent;
};

TEST_F(TavrinHttpClientComponentTest, RedirectsEveryRequestToTheEdge)
{
    // In the first case the request's host and port 8080 give way to edge.example without a port,
    // http becomes https, and /edge is put before /api/x?y=1. The path and query of the edge's own
    // URI are not carried over; an empty request path gives /edge with no slash after it.
    const RedirectCase cases[] = {
        {"secure edge, default port, plain request",
         Net::WebSocketUri("edge.example", "/tavrin/edge/channel", "", 0, true), "http://other.example:8080/api/x?y=1",
         "https://edge.example/edge/api/x?y=1"},
        {"fragment kept, edge's own port", Net::WebSocketUri("edge.example", "/c", "q=2", 8443, true),
         "https://other.example/a/b?c=d#frag", "https://edge.example:8443/edge/a/b?c=d#frag"},
        {"plain edge, plain request", Net::WebSocketUri("edge.example", "/c", "", 8080, false),
         "http://other.example/z", "http://edge.example:8080/edge/z"},
        {"empty path", Net::WebSocketUri("edge.example", "/c", "", 0, true), "http://other.example", "https://edge.example/edge"},
        // A plain edge URI never downgrades a secure request; at the plain default port
        // it takes the secure default.
        {"ws edge never downgrades https, default port", Net::WebSocketUri("edge.example", "/c", "", 0, false),
         "https://other.example/s?t=1", "https://edge.example/edge/s?t=1"},
        {"ws edge never downgrades https, own port", Net::WebSocketUri("edge.example", "/c", "", 8080, false),
         "https://other.example/s", "https://edge.example:8080/edge/s"},
    };
    // One client serves all the cases, so the loop also shows that an existing client takes up
    // each new edge.
    const Net::IHttpClientPtr client = component->CreateHttpClient();
    for (const RedirectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Connect(c.edge);
        EXPECT_EQ(SentUrl(*client, c.requested), c.sent);
    }
}

// The same rule read from the request object itself: the scheme must be secure and the port 443,
// not 80, which a plain edge URI with port 0 would otherwise suggest.
TEST_F(TavrinHttpClientComponentTest, WsEdgeUriNeverDowngradesHttpsRequest)
{
    Connect(Net::WebSocketUri("edge.example", "/c", "", 0, false));
    const Net::IHttpClientPtr client = component->CreateHttpClient();
    client->AsyncRequest(Request("https://other.example/secret"),
                         [](const boost::system::error_code&, const boost::shared_ptr<Net::HttpResponse>&) {});
    // No drain is needed first: the fake records the request inside AsyncRequest and queues only
    // the answer.
    ASSERT_EQ(inners.size(), 1u);
    ASSERT_EQ(inners[0]->requests.size(), 1u);
    EXPECT_TRUE(inners[0]->requests[0].GetUri().IsSecure());
    EXPECT_EQ(inners[0]->requests[0].GetUri().GetPort(), 443u);
}

TEST_F(TavrinHttpClientComponentTest, KeepsEveryOtherRequestFieldAndTheCallersRequest)
{
    Connect(Net::WebSocketUri("edge.example", "/c", "", 0, true));
    Net::HttpRequest request(Net::HttpMethod::PUT, *Net::HttpUri::Parse("http://other.example/up?x=1"));
    request.SetContent("body").SetContentType("text/plain").SetRangeStart(5).SetRangeEnd(9).SetDiscoverProxy(true);
    request.SetResponseFilePath("/tmp/out").SetAcceptType("application/json").SetCompression(false);
    const Net::IHttpClientPtr client = component->CreateHttpClient();
    client->AsyncRequest(request, [](const boost::system::error_code&, const boost::shared_ptr<Net::HttpResponse>&) {});

    // The redirect must be made on a copy, because a caller may use its request again.
    EXPECT_EQ(request.GetUri().ToString(), "http://other.example/up?x=1");
    ASSERT_EQ(inners[0]->requests.size(), 1u);
    // Refers into the fake's vector, so it holds only while no further request is recorded.
    const Net::HttpRequest& sent = inners[0]->requests[0];
    EXPECT_EQ(sent.GetUri().ToString(), "https://edge.example/edge/up?x=1");
    EXPECT_EQ(sent.GetMethod(), Net::HttpMethod::PUT);
    EXPECT_EQ(sent.GetContent(), "body");
    EXPECT_EQ(sent.GetContentType(), "text/plain");
    // The range start 5 and end 9, read back as one text.
    EXPECT_EQ(sent.GetRangeText(), "5-9");
    EXPECT_TRUE(sent.GetDiscoverProxy());
    EXPECT_EQ(sent.GetResponseFilePath(), "/tmp/out");
    EXPECT_EQ(sent.GetAcceptType(), "application/json");
    EXPECT_FALSE(sent.GetCompression());
}

TEST_F(TavrinHttpClientComponentTest, InnerOutcomeReachesTheCallerUnchanged)
{
    Connect(Net::WebSocketUri("edge.example", "/c", "", 0, true));
    const Net::IHttpClientPtr client = component->CreateHttpClient();
    // The fake exists only once CreateHttpClient has run. An error and a response are set together
    // to show that neither is dropped because of the other.
    inners[0]->error = boost::system::error_code(7, boost::system::generic_category());
    inners[0]->response = boost::make_shared<Net::HttpResponse>(503, "text/plain", "busy", "", Net::HttpHeaderMap());
    Outcome outcome;
    client->AsyncRequest(Request("http://other.example/"),
                         [&outcome](const boost::system::error_code& e, const boost::shared_ptr<Net::HttpResponse>& r) {
                             ++outcome.calls;
                             outcome.error = e;
                             outcome.response = r;
                         });
    Testing::DrainService(service);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, inners[0]->error);
    // Compares pointers: the caller gets the very response object the inner client gave, not a
    // rebuilt one.
    EXPECT_EQ(outcome.response, inners[0]->response);
}

TEST_F(TavrinHttpClientComponentTest, FollowsTheLatestConnectionAcrossDisconnectsAndOutlivesTheComponent)
{
    Connect(Net::WebSocketUri("first.example", "/c", "", 0, true));
    const Net::IHttpClientPtr before = component->CreateHttpClient();
    Disconnect();
    // A disconnect does not clear the edge; requests go on to the last one known.
    EXPECT_EQ(SentUrl(*before, "http://other.example/a"), "https://first.example/edge/a");

    Connect(Net::WebSocketUri("second.example", "/c", "", 9443, true));
    const Net::IHttpClientPtr after = component->CreateHttpClient();
    // This client was made under the first connection, so the URI must be looked up at each send
    // and not fixed at creation.
    EXPECT_EQ(SentUrl(*before, "http://other.example/b"), "https://second.example:9443/edge/b");
    EXPECT_EQ(SentUrl(*after, "http://other.example/c"), "https://second.example:9443/edge/c");

    // The clients must own or share what they need to send, since they are used after this.
    component.reset();
    // Events after the component is gone reach nobody; the clients keep the last URI.
    Connect(Net::WebSocketUri("third.example", "/c", "", 0, true));
    EXPECT_EQ(SentUrl(*after, "http://other.example/d"), "https://second.example:9443/edge/d");
}

// A component that shows what the base gives every component.
class PlainClientComponent : public BasicEndpointComponent<PlainClientComponent>
{
public:
    using BasicEndpointComponentBase::CreateHttpClient;

private:
    // Empty, so the factory used by CreateHttpClient is taken from the facilities by the base
    // alone.
    void OnInitialize(const IEndpointFacilities&) override {}
};

class RecordingTargetedFactory : public Net::ITargetedHttpClientFactory
{
public:
    std::vector<std::uint32_t> targets;

private:
    Net::IHttpClientPtr CreateHttpClientImpl(std::uint32_t target) override
    {
        targets.push_back(target);
        // The fake keeps a reference to this factory's service, so the factory must outlive any
        // client that is asked to send.
        return boost::make_shared<FakeHttpClient>(service);
    }

    boost::asio::io_service service;
};

TEST(BasicEndpointComponentBase, CreateHttpClientAsksTheFactoryForTargetOneEachCall)
{
    boost::asio::io_service service;
    const boost::shared_ptr<RecordingTargetedFactory> factory = boost::make_shared<RecordingTargetedFactory>();
    const boost::shared_ptr<PlainClientComponent> component = boost::make_shared<PlainClientComponent>();
    const EndpointFacilities facilities(boost::make_shared<EndpointEventMediator>(service), nullptr, nullptr, nullptr,
                                        nullptr, factory, nullptr);
    // Has to come before CreateHttpClient, which gets its factory from these facilities.
    component->Initialize(facilities);
    const Net::IHttpClientPtr a = component->CreateHttpClient();
    const Net::IHttpClientPtr b = component->CreateHttpClient();
    // Two calls give two clients: the base does not keep one and hand it out again.
    EXPECT_TRUE(a && b && a != b);
    // The parentheses round the vector keep the macro from splitting its arguments at the comma in
    // {1, 1}.
    EXPECT_EQ(factory->targets, (std::vector<std::uint32_t>{1, 1}));
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
