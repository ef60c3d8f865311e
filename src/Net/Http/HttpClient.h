#pragma once

#include "Net/Curl/CurlForward.h"
#include "Net/Http/IHttpClient.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <map>

namespace Tavrin {
namespace Net {

struct DiscoveredHttpProxy;

// The HTTP client over libcurl. Each request gets an easy handle and, through the
// I/O back end, a multi handle of its own: no thread per request, no connection
// reuse between requests. Destroying the client stops its transfers; none of their
// handlers is called then.
//
// Configuration: "Tavrin.Net.HttpClient.LowSpeedLimit" (bytes per second, default 1)
// and "Tavrin.Net.HttpClient.LowSpeedTime" (seconds, default 30) abort a stalled
// transfer; "Tavrin.Library.Net.Tls.ExtraCaFile" names a CA file trusted besides the
// system's trust store.
class HttpClient : public IHttpClient, public boost::enable_shared_from_this<HttpClient>
{
public:
    static boost::shared_ptr<HttpClient> Create();

    HttpClient();
    ~HttpClient() override;

    // A reply held as text larger than this fails the request with libcurl's write
    // error: text replies are small documents, larger bodies go to a file.
    static const std::size_t MaxTextReplySize = 64 * 1024 * 1024;

    struct ConnectionRecord;
    typedef boost::shared_ptr<ConnectionRecord> ConnectionRecordPtr;

private:
    void AsyncRequestImpl(const HttpRequest& request, const HttpResponseHandler& handler) override;

    void StartTransfer(const ConnectionRecordPtr& record);
    void StartTransferWithProxyDiscovery(const ConnectionRecordPtr& record, const HttpUri& uri);
    void OnProxyDiscovered(const boost::system::error_code& error, const DiscoveredHttpProxy& proxy, CURL* key);
    void OnTransferComplete(int code, CURL* key);
    ConnectionRecordPtr Take(CURL* key);
    ConnectionRecordPtr Find(CURL* key);

    Utility::HierarchicalMutex m_mutex;
    std::map<CURL*, ConnectionRecordPtr> m_connections;
};

} // namespace Net
} // namespace Tavrin
