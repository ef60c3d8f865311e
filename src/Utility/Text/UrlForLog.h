#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// What a log line may show of a URL: its text up to the query or the fragment, that
// is scheme, host, port and path ("https://files.example:8443/a/b?sig=x#y" gives
// "https://files.example:8443/a/b"). A query or a fragment may carry a signature or
// a token that must not land in log files.
std::string UrlForLog(const std::string& url);

} // namespace Utility
} // namespace Tavrin
