#pragma once

// An HTTP client that keeps each request with its completion until the test answers
// it: with a reply of a status and body, or with a transfer error and no reply. A
// request with a body sink gets the body through it, in chunks of the size the test
// names, until the sink ends the transfer, as the real client does.

#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/HttpHeaderMap.h"
#include "Net/Http/IHttpClient.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <limits>
#include <algorithm>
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

    void Reply(std::uint32_t status, const std::string& body,
               std::size_t chunk = std::numeric_limits<std::size_t>::max())
    {
        const Call call = Take();
        const Net::HttpBodySink& sink = call.request.GetBodySink();
        boost::system::error_code error;
        if (sink)
        {
            for (std::size_t at = 0; at < body.size() && !error; at += chunk)
                if (!sink(status, body.data() + at, std::min(chunk, body.size() - at)))
                    error = Net::Curl::ErrorCategoryCurl::MakeErrorCode(23); // CURLE_WRITE_ERROR
        }
        call.handler(error, boost::make_shared<Net::HttpResponse>(status, "application/json", sink ? std::string() : body,
                                                                  std::string(), Net::HttpHeaderMap()));
    }

    // One chunk into the oldest request's sink while it stays pending; the sink's answer.
    bool Feed(std::uint32_t status, const std::string& chunk)
    {
        return pending.front().request.GetBodySink()(status, chunk.data(), chunk.size());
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
