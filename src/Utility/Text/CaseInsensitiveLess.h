#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// A strict weak ordering of narrow strings for ordered containers: lexicographic by
// byte after folding each byte to upper case with the global locale's ctype facet
// (the process never changes the global locale, so only ASCII letters fold). "HOST"
// and "host" are equivalent; "Abc" comes before "abd"; a prefix comes first.
class CaseInsensitiveLess
{
public:
    bool operator()(const std::string& a, const std::string& b) const;
};

} // namespace Utility
} // namespace Tavrin
