/*
 * Holds the settings of one HTTP request. The setters return the object so that calls can be
 * chained, and they check nothing: a range whose start lies beyond its end is rendered as given.
 */
#include "Net/Http/HttpRequest.h"

namespace Tavrin {
namespace Net {

// Compression is on unless switched off, so a caller that counts bytes of the file itself, as a
// range request does, must disable it.
HttpRequest::HttpRequest(HttpMethod method, const HttpUri& uri)
    : m_method(method), m_uri(uri), m_compression(true), m_discoverProxy(false)
{
}

HttpRequest& HttpRequest::SetUri(const HttpUri& uri)
{
    m_uri = uri;
    return *this;
}

HttpRequest& HttpRequest::SetDiscoverProxy(bool discoverProxy)
{
    m_discoverProxy = discoverProxy;
    return *this;
}

HttpRequest& HttpRequest::SetRangeStart(std::uint64_t start)
{
    m_rangeStart = start;
    return *this;
}

HttpRequest& HttpRequest::SetRangeEnd(std::uint64_t end)
{
    m_rangeEnd = end;
    return *this;
}

HttpRequest& HttpRequest::SetBodySink(const HttpBodySink& sink)
{
    m_bodySink = sink;
    return *this;
}

HttpRequest& HttpRequest::SetContentType(const std::string& contentType)
{
    m_contentType = contentType;
    return *this;
}

HttpRequest& HttpRequest::SetContent(const std::string& content)
{
    m_content = content;
    return *this;
}

HttpRequest& HttpRequest::SetResponseFilePath(const std::string& path)
{
    m_responseFilePath = path;
    return *this;
}

HttpRequest& HttpRequest::SetCompression(bool compression)
{
    m_compression = compression;
    return *this;
}

HttpRequest& HttpRequest::SetContentFilePath(const std::string& path)
{
    m_contentFilePath = path;
    return *this;
}

HttpRequest& HttpRequest::SetAcceptType(const std::string& acceptType)
{
    m_acceptType = acceptType;
    return *this;
}

// The tests ask whether a bound was set, not whether it is nonzero, so a start of 0 gives "0-".
std::string HttpRequest::GetRangeText() const
{
    if (m_rangeStart && m_rangeEnd)
        return std::to_string(*m_rangeStart) + "-" + std::to_string(*m_rangeEnd);
    if (m_rangeStart)
        return std::to_string(*m_rangeStart) + "-";
    // An end alone is a suffix range in HTTP: 500 gives "-500", the last 500 bytes, not the bytes
    // up to 500.
    if (m_rangeEnd)
        return "-" + std::to_string(*m_rangeEnd);
    return std::string();
}

} // namespace Net
} // namespace Tavrin
