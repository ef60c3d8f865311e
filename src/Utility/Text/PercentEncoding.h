#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// Percent-encodes text for a URL path segment: ASCII letters, digits and the
// unreserved marks "-", ".", "_" and "~" (RFC 3986) pass unchanged, every other byte
// becomes "%" and two upper-case hex digits ("a b/c" gives "a%20b%2Fc").
std::string PercentEncode(const std::string& text);

} // namespace Utility
} // namespace Tavrin
