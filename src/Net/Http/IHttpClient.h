#pragma once

#include "Net/Http/HttpRequest.h"
#include "Net/Http/HttpResponse.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {

// The completion of one request: called once, never from inside AsyncRequest, on an
// I/O thread. A reply of any status is a success (callers map a status other than
// 200 themselves); a failed transfer gives the "curl" error and, when a header block
// had ended, the response received so far; a failure before any reply gives a null
// response.
typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<HttpResponse>&)>
    HttpResponseHandler;

// The system's asynchronous HTTP interface.
class IHttpClient : private boost::noncopyable
{
public:
    virtual ~IHttpClient() = default;

    // Returns at once; the handler reports the outcome. Exceptions for a request that
    // cannot be set up at all (a refused libcurl option, a configuration value that is
    // not a number) reach the caller.
    void AsyncRequest(const HttpRequest& request, const HttpResponseHandler& handler);

private:
    virtual void AsyncRequestImpl(const HttpRequest& request, const HttpResponseHandler& handler) = 0;
};

typedef boost::shared_ptr<IHttpClient> IHttpClientPtr;

} // namespace Net
} // namespace Tavrin
