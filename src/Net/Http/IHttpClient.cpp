/*
 * Passes each request on to the implementation's virtual method, with a lambda that keeps its own
 * copy of the handler.
 */
#include "Net/Http/IHttpClient.h"

namespace Tavrin {
namespace Net {

void IHttpClient::AsyncRequest(const HttpRequest& request, const HttpResponseHandler& handler)
{
    AsyncRequestImpl(request, [handler](const boost::system::error_code& error,
                                        const boost::shared_ptr<HttpResponse>& response) { handler(error, response); });
}

} // namespace Net
} // namespace Tavrin
