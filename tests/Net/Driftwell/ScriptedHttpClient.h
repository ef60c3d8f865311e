#pragma once

// An HTTP client that keeps each request with its completion until the test answers
// it: with a reply of a status and body, or with a transfer error and no reply.

#include "Net/Http/HttpHeaderMap.h"
#include "Net/Http/IHttpClient.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <deque>
#include <string>

namespace Tavrin {
namespace Testing {

class ScriptedHttpClient : public Net::IHttpClient
{
public:
    struct Call
    {
        Net::HttpRequest request;
        Net::HttpResponseHandler handler;
    };

    // Requests not answered yet, oldest first.
    std::deque<Call> pending;
    std::size_t requestCount = 0;

    // The body of the oldest unanswered request.
    const std::string& Body() const { return pending.front().request.GetContent(); }

    void Reply(std::uint32_t status, const std::string& body)
    {
        Take().handler(boost::system::error_code(),
                       boost::make_shared<Net::HttpResponse>(status, "application/json", body, std::string(),
                                                             Net::HttpHeaderMap()));
    }

    void Fail(const boost::system::error_code& error) { Take().handler(error, Net::HttpResponsePtr()); }

private:
    Call Take()
    {
        Call call = pending.front();
        pending.pop_front();
        return call;
    }

    void AsyncRequestImpl(const Net::HttpRequest& request, const Net::HttpResponseHandler& handler) override
    {
        ++requestCount;
        pending.push_back(Call{request, handler});
    }
};

} // namespace Testing
} // namespace Tavrin
