#pragma once

#include "Endpoint/Components/BasicEndpointComponent.h"
#include "IO/IOService.h"
#include "Net/Http/IHttpClientFactory.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// An HTTP client factory whose clients send every request to the edge service the
// endpoint is connected to: whatever host a request names, it goes to the host and
// port of the latest edge URI, its path under "/edge". A request made before the
// endpoint has ever connected fails with ConnectionNotOpen (in the "Endpoint"
// category) and goes nowhere: it names a host nobody vouched for. A secure request
// stays secure even when the edge URI is plain ws.
//
// The clients keep working (with the last URI) after the component is gone.
class TavrinHttpClientComponent : public BasicEndpointComponent<TavrinHttpClientComponent>,
                                  public Net::IHttpClientFactory
{
public:
    // Makes the plain client each redirecting client hands its requests to.
    typedef boost::function<Net::IHttpClientPtr()> InnerClientMaker;

    class StoredChannelServiceUri : private boost::noncopyable
    {
    public:
        StoredChannelServiceUri();

        // An empty argument changes nothing.
        void Set(const boost::optional<Net::WebSocketUri>& uri);
        boost::optional<Net::WebSocketUri> Get() const;

    private:
        mutable Utility::HierarchicalMutex m_mutex;
        boost::optional<Net::WebSocketUri> m_uri;
    };

    // Clients over Net::HttpClient; refusals are reported on the process's I/O service.
    TavrinHttpClientComponent();
    // The handlers of refused requests run on service, which must outlive the clients.
    TavrinHttpClientComponent(IO::io_service& service, const InnerClientMaker& makeInnerClient);
    ~TavrinHttpClientComponent() override;

    // The factory's entry, not the base's plain-client one.
    using Net::IHttpClientFactory::CreateHttpClient;

private:
    void OnInitialize(const IEndpointFacilities& facilities) override;
    void OnConnected() override;

    Net::IHttpClientPtr CreateHttpClientImpl() override;

    IO::io_service& m_service;
    InnerClientMaker m_makeInnerClient;
    boost::shared_ptr<StoredChannelServiceUri> m_storedUri;
};

} // namespace Endpoint
} // namespace Tavrin
