/*
 * Builds a reply by copying the given parts and cutting the content type text in two, all in the
 * constructor.
 */
#include "Net/Http/HttpResponse.h"

namespace Tavrin {
namespace Net {

HttpResponse::HttpResponse(std::uint32_t statusCode, const std::string& contentTypeText, const std::string& content,
                           const std::string& filePath, const HttpHeaderMap& headers)
    : m_statusCode(statusCode), m_content(content), m_filePath(filePath), m_headers(headers)
{
    const std::string::size_type semicolon = contentTypeText.find(';');
    if (semicolon == std::string::npos)
    {
        m_contentType = contentTypeText;
        return;
    }
    m_contentType = contentTypeText.substr(0, semicolon);
    // In "text/html; charset=utf-8" the search starts at the semicolon, index 9, and stops at
    // index 11; "text/html;" finds nothing, so the parameters stay empty.
    const std::string::size_type parameters = contentTypeText.find_first_not_of("; ", semicolon);
    if (parameters != std::string::npos)
        m_contentTypeParameters = contentTypeText.substr(parameters);
}

} // namespace Net
} // namespace Tavrin
