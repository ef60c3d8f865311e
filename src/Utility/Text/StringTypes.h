#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// Narrow text known to be UTF-8.
typedef std::string Utf8String;

// The text of a URI or URL: a byte string, percent-encoded where the URI syntax asks.
typedef std::string UriString;

} // namespace Utility
} // namespace Tavrin
