#pragma once

#include "Net/Http/HttpHeaderMap.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

// One reply, immutable once built.
class HttpResponse
{
public:
    // Splits the content type text at its first ";" into the media type and the
    // parameters (which start at the first character that is neither ";" nor a blank).
    HttpResponse(std::uint32_t statusCode, const std::string& contentTypeText, const std::string& content,
                 const std::string& filePath, const HttpHeaderMap& headers);

    std::uint32_t GetStatusCode() const { return m_statusCode; }
    const std::string& GetContentType() const { return m_contentType; }
    const std::string& GetContentTypeParameters() const { return m_contentTypeParameters; }
    // Empty when the body went to a file.
    const std::string& GetContent() const { return m_content; }
    // The response file the body went to; empty for a text reply.
    const std::string& GetFilePath() const { return m_filePath; }
    const HttpHeaderMap& GetHeaders() const { return m_headers; }

private:
    std::uint32_t m_statusCode;
    std::string m_contentType;
    std::string m_contentTypeParameters;
    std::string m_content;
    std::string m_filePath;
    HttpHeaderMap m_headers;
};

typedef boost::shared_ptr<HttpResponse> HttpResponsePtr;

} // namespace Net
} // namespace Tavrin
