// The URL text of an HTTP request on arbitrary input: the parser either refuses it
// (IsValid agrees) or gives a URI whose written text parses back to the same parts
// and is written the same way again; what a log line shows of it is scheme, host,
// port and path, never the query or the fragment.
#include "Net/Http/HttpUri.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/UrlForLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Tavrin::Net::HttpUri;
    using Tavrin::Net::HttpUriPtr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpUriPtr uri;
    try
    {
        uri = HttpUri::Parse(text);
    }
    catch (const Tavrin::Utility::FormatException&)
    {
    }
    if (HttpUri::IsValid(text) != static_cast<bool>(uri))
        std::abort();
    if (!uri)
        return 0;
    if (uri->GetPort() < 1 || uri->GetPort() > 65535)
        std::abort();

    const std::string written = uri->ToString();
    const HttpUriPtr again = HttpUri::Parse(written);
    if (again->GetHost() != uri->GetHost() || again->GetPort() != uri->GetPort() ||
        again->IsSecure() != uri->IsSecure() || again->GetQuery() != uri->GetQuery() ||
        again->GetFragment() != uri->GetFragment() ||
        again->GetPathQueryAndFragment() != uri->GetPathQueryAndFragment() || again->ToString() != written)
        std::abort();

    // The log form is the written text up to the path's end: the query and the
    // fragment, which may carry a signature, are all that is left out.
    const std::string path = uri->GetPath().empty() ? "/" : uri->GetPath();
    const std::string logged = Tavrin::Utility::UrlForLog(written);
    if (logged + uri->GetPathQueryAndFragment().substr(path.size()) != written ||
        logged.compare(logged.size() - path.size(), path.size(), path) != 0)
        std::abort();
    return 0;
}
