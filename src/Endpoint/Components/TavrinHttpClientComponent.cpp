/*
 * Makes HTTP clients that send their requests to the edge service of the latest connection,
 * whatever host the caller named. OnConnected copies the URI from the base class into a store
 * shared by the component and its clients. A client reads that store at each request, so one made
 * earlier follows a reconnect to another edge.
 */
#include "Endpoint/Components/TavrinHttpClientComponent.h"

#include "Endpoint/Wire/EndpointErrorCode.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Net/Http/HttpRequest.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Endpoint {

namespace {

const char kPrefix[] = "[ChannelHttpClient] ";

void LogText(Utility::LogLevel level, const std::string& text)
{
    Utility::LogAt{level}(kPrefix + text);
}

// The edge serves plain and secure on different ports: a request that must stay
// secure cannot go to the plain default, so it takes the secure default there.
Net::HttpUri MakeEdgeRequestUri(const Net::WebSocketUri& edge, const Net::HttpUri& requested)
{
    // Either side can make the request secure and neither can undo it: a plain request to a secure
    // edge goes out secure.
    const bool secure = edge.IsSecure() || requested.IsSecure();
    std::uint32_t port = edge.GetPort();
    // Port 0 asks for the scheme's default. A secure request to a plain edge on 80 gets 0, while a
    // plain edge on 8080 keeps 8080 and a secure edge on 80 keeps 80.
    if (secure && !edge.IsSecure() && port == 80)
        port = 0;
    // The path /items becomes /edge/items. No slash is inserted, so the requested path must bring
    // its own. The caller's host and port are dropped.
    return Net::HttpUri(edge.GetHost(), "/edge" + requested.GetPath(), requested.GetQuery(), requested.GetFragment(),
                        port, secure);
}

// Holds the store and the inner client but not the component, so it can outlive the component. The
// IO service is held by reference and must outlive the client.
class ChannelHttpClient : public Net::IHttpClient
{
public:
    ChannelHttpClient(IO::io_service& service,
                      const boost::shared_ptr<TavrinHttpClientComponent::StoredChannelServiceUri>& storedUri,
                      const Net::IHttpClientPtr& inner)
        : m_service(service), m_storedUri(storedUri), m_inner(inner)
    {
    }

private:
    void AsyncRequestImpl(const Net::HttpRequest& request, const Net::HttpResponseHandler& handler) override
    {
        // One copy serves the whole request, so a reconnect in the meantime cannot mix two edges.
        const boost::optional<Net::WebSocketUri> edge = m_storedUri->Get();
        if (!edge)
        {
            // Until the edge has named itself there is nowhere this request may go:
            // the host it names is the caller's, not one the edge vouched for.
            LogText(Utility::LogLevel::Info, "Refusing a request made before the first edge connection");
            // Posted rather than called here, so the handler does not run inside the caller's own
            // call. The handler is captured by value because the reference may be gone by then. It
            // gets a null response and must look at the error first.
            boost::asio::post(m_service, [handler] {
                handler(MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen),
                        boost::shared_ptr<Net::HttpResponse>());
            });
            return;
        }
        LogText(Utility::LogLevel::Debug, "Redirecting request to the current edge service");
        // The caller's request is const, so the new URI goes into a copy.
        Net::HttpRequest redirected(request);
        redirected.SetUri(MakeEdgeRequestUri(*edge, request.GetUri()));
        m_inner->AsyncRequest(redirected, handler);
    }

    IO::io_service& m_service;
    const boost::shared_ptr<TavrinHttpClientComponent::StoredChannelServiceUri> m_storedUri;
    const Net::IHttpClientPtr m_inner;
};

Net::IHttpClientPtr MakePlainClient()
{
    return Net::HttpClient::Create();
}

} // namespace

TavrinHttpClientComponent::StoredChannelServiceUri::StoredChannelServiceUri()
    : m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0))
{
}

void TavrinHttpClientComponent::StoredChannelServiceUri::Set(const boost::optional<Net::WebSocketUri>& uri)
{
    // An empty URI does not erase a stored one, and nothing clears the store on a disconnect:
    // requests made while disconnected still go to the last edge.
    if (!uri)
        return;
    Threading::ScopedLock lock(m_mutex);
    m_uri = uri;
}

boost::optional<Net::WebSocketUri> TavrinHttpClientComponent::StoredChannelServiceUri::Get() const
{
    Threading::ScopedLock lock(m_mutex);
    return m_uri;
}

TavrinHttpClientComponent::TavrinHttpClientComponent()
    : TavrinHttpClientComponent(IO::IOServiceSingleton::Instance()->GetIOService(), &MakePlainClient)
{
}

// The store is created here, empty, so clients can be made before the first connection. The
// service must outlive the component.
TavrinHttpClientComponent::TavrinHttpClientComponent(IO::io_service& service, const InnerClientMaker& makeInnerClient)
    : m_service(service)
    , m_makeInnerClient(makeInnerClient)
    , m_storedUri(boost::make_shared<StoredChannelServiceUri>())
{
}

TavrinHttpClientComponent::~TavrinHttpClientComponent() = default;

// Nothing to add: the base class has already subscribed to the connection events when it calls
// this.
void TavrinHttpClientComponent::OnInitialize(const IEndpointFacilities&) {}

void TavrinHttpClientComponent::OnConnected()
{
    // The base class stores the URI before it calls this hook, so the new one is read here.
    m_storedUri->Set(GetChannelServiceUri());
}

Net::IHttpClientPtr TavrinHttpClientComponent::CreateHttpClientImpl()
{
    // Each client gets an inner client of its own, but all share the one store.
    return boost::make_shared<ChannelHttpClient>(m_service, m_storedUri, m_makeInnerClient());
}

} // namespace Endpoint
} // namespace Tavrin
