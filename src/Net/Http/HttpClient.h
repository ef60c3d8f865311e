#pragma once

#include "Net/Curl/CurlForward.h"
#include "Net/Http/IHttpClient.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {

struct DiscoveredHttpProxy;

// The HTTP client over libcurl. Each request gets an easy handle and, through the
// I/O back end, a multi handle of its own: no thread per request, no connection
// reuse between requests. Destroying the client stops its transfers: once its
// destructor has returned none of their handlers is called, and none is running on
// another thread (the destructor waits for one that has begun there, so it must not
// run under a lock that a handler takes; a handler may destroy its own client).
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
    // The transfers and what their completions need, held weakly by each completion:
    // a completion that runs while the client goes never holds the client, and the
    // client's destruction closes it.
    class Transfers;
    typedef boost::shared_ptr<Transfers> TransfersPtr;

    void AsyncRequestImpl(const HttpRequest& request, const HttpResponseHandler& handler) override;

    static void StartTransfer(const TransfersPtr& transfers, const ConnectionRecordPtr& record);
    static void StartTransferWithProxyDiscovery(const TransfersPtr& transfers, const ConnectionRecordPtr& record,
                                                const HttpUri& uri);
    static void OnProxyDiscovered(const boost::weak_ptr<Transfers>& weakTransfers, const boost::system::error_code& error,
                                  const DiscoveredHttpProxy& proxy, CURL* key);
    static void OnTransferComplete(const boost::weak_ptr<Transfers>& weakTransfers, int code, CURL* key);

    const TransfersPtr m_transfers;
};

} // namespace Net
} // namespace Tavrin
