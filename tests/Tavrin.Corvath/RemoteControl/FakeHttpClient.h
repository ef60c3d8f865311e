#pragma once

// An HTTP client that keeps every request with its completion, for the test to
// answer when it likes; nothing goes anywhere.

#include "Net/Http/HttpHeaderMap.h"
#include "Net/Http/IHttpClient.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeHttpClient : public Net::IHttpClient
{
public:
    struct Call
    {
        Net::HttpRequest request;
        Net::HttpResponseHandler handler;
    };

    std::vector<Call> calls;

    // The path of the i-th request.
    std::string Path(std::size_t i) const { return calls.at(i).request.GetUri().GetPath(); }

    // Completes the i-th request with a reply.
    void Reply(std::size_t i, std::uint32_t status, const std::string& contentType, const std::string& content)
    {
        calls.at(i).handler(boost::system::error_code(), MakeResponse(status, contentType, content));
    }

    static Net::HttpResponsePtr MakeResponse(std::uint32_t status, const std::string& contentType,
                                             const std::string& content)
    {
        return boost::make_shared<Net::HttpResponse>(status, contentType, content, std::string(), Net::HttpHeaderMap());
    }

private:
    void AsyncRequestImpl(const Net::HttpRequest& request, const Net::HttpResponseHandler& handler) override
    {
        calls.push_back(Call{request, handler});
    }
};

} // namespace Testing
} // namespace Tavrin
