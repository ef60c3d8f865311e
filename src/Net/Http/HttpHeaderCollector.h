#pragma once

#include "Net/Http/HttpHeaderMap.h"

#include <cstddef>

namespace Tavrin {
namespace Net {

// Gathers the header lines of one exchange as libcurl hands them over, one line per
// call, line end included. A field line ("Name: value") is split at its first ":",
// both sides trimmed of white space; the first value of a name wins. A status line
// starts a new reply: the fields of an interim reply (100 Continue, a proxy's answer)
// are dropped, so that the headers are the final reply's. A blank line ends a block.
class HttpHeaderCollector
{
public:
    void AddLine(const char* data, std::size_t size);

    const HttpHeaderMap& GetHeaders() const { return m_headers; }
    // A blank line (the end of a header block) has been seen.
    bool IsComplete() const { return m_complete; }

private:
    HttpHeaderMap m_headers;
    bool m_complete = false;
};

} // namespace Net
} // namespace Tavrin
