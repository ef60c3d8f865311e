/*
 * Parses each header line directly from the caller's buffer, bounded by its size, so no
 * terminating zero is needed. Only the map and the completion flag carry over between calls.
 */
#include "Net/Http/HttpHeaderCollector.h"

#include <locale>
#include <string>

namespace Tavrin {
namespace Net {
namespace {

bool IsBlank(char c)
{
    // Bytes of 128 and above are never white space, whatever the locale says.
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 128 && std::isspace(c, std::locale());
}

std::string Trim(const char* begin, const char* end)
{
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

} // namespace

void HttpHeaderCollector::AddLine(const char* data, std::size_t size)
{
    if (size >= 5 && std::string(data, 5) == "HTTP/")
    {
        m_headers.clear();
        m_complete = false;
        return;
    }
    const char* end = data + size;
    const char* colon = data;
    while (colon < end && *colon != ':')
        ++colon;
    // Without a colon no field is added, and only exactly "\r\n" completes the block.
    if (colon == end)
    {
        if (size == 2 && data[0] == '\r' && data[1] == '\n')
            m_complete = true;
        return;
    }
    // insert leaves an existing name untouched. Later colons stay in the value: "X: a:80" gives
    // "X" and "a:80".
    m_headers.insert(std::make_pair(Trim(data, colon), Trim(colon + 1, end)));
}

} // namespace Net
} // namespace Tavrin
