#pragma once

#include "Net/Http/HttpMethod.h"
#include "Net/Http/HttpUri.h"

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

// Takes the final reply's body chunk by chunk in place of the response: called with
// the reply's status and each chunk as it arrives, on the I/O thread that runs the
// transfer (never two calls at once for one transfer); the chunk is valid during the
// call only. Returning false ends the transfer there: it completes with libcurl's
// write error and the response without a body. The sink is copied into the transfer
// and destroyed with it.
typedef boost::function<bool(std::uint32_t status, const char* data, std::size_t size)> HttpBodySink;

// What to send and where the reply body goes. The client takes everything it needs
// during AsyncRequest, so the request may go as soon as that returns.
class HttpRequest
{
public:
    // Compression on, proxy discovery off, no range, every text empty.
    HttpRequest(HttpMethod method, const HttpUri& uri);

    HttpRequest& SetUri(const HttpUri& uri);
    HttpRequest& SetDiscoverProxy(bool discoverProxy);
    HttpRequest& SetRangeStart(std::uint64_t start);
    HttpRequest& SetRangeEnd(std::uint64_t end);
    HttpRequest& SetContentType(const std::string& contentType);
    HttpRequest& SetContent(const std::string& content);
    HttpRequest& SetResponseFilePath(const std::string& path);
    // The body goes to the sink instead of into the response (or its file).
    HttpRequest& SetBodySink(const HttpBodySink& sink);
    // Nothing in the system changes these three; tests and the client read them.
    HttpRequest& SetCompression(bool compression);
    HttpRequest& SetContentFilePath(const std::string& path);
    HttpRequest& SetAcceptType(const std::string& acceptType);

    HttpMethod GetMethod() const { return m_method; }
    const HttpUri& GetUri() const { return m_uri; }
    bool GetCompression() const { return m_compression; }
    bool GetDiscoverProxy() const { return m_discoverProxy; }
    const boost::optional<std::uint64_t>& GetRangeStart() const { return m_rangeStart; }
    const boost::optional<std::uint64_t>& GetRangeEnd() const { return m_rangeEnd; }
    const std::string& GetContentType() const { return m_contentType; }
    const std::string& GetContent() const { return m_content; }
    const std::string& GetContentFilePath() const { return m_contentFilePath; }
    const std::string& GetAcceptType() const { return m_acceptType; }
    const std::string& GetResponseFilePath() const { return m_responseFilePath; }
    const HttpBodySink& GetBodySink() const { return m_bodySink; }

    // The CURLOPT_RANGE text: "s-", "s-e" or "-e"; empty without a range.
    std::string GetRangeText() const;

private:
    HttpMethod m_method;
    HttpUri m_uri;
    bool m_compression;
    bool m_discoverProxy;
    boost::optional<std::uint64_t> m_rangeStart;
    boost::optional<std::uint64_t> m_rangeEnd;
    std::string m_contentType;
    std::string m_content;
    std::string m_contentFilePath;
    std::string m_acceptType;
    std::string m_responseFilePath;
    HttpBodySink m_bodySink;
};

} // namespace Net
} // namespace Tavrin
