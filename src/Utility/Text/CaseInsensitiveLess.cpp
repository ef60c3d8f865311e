/*
 * Orders strings by their upper-cased bytes and, where one is a prefix of the other, by length.
 */
#include "Utility/Text/CaseInsensitiveLess.h"

#include <algorithm>
#include <locale>

namespace Tavrin {
namespace Utility {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    // Kept in a named local because the facet reference is only sure to be valid while a locale
    // holding it exists.
    const std::locale locale;
    const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(locale);
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
    {
        // Compared as unsigned bytes, as std::string itself compares.
        const unsigned char x = static_cast<unsigned char>(ctype.toupper(a[i]));
        const unsigned char y = static_cast<unsigned char>(ctype.toupper(b[i]));
        if (x != y)
            return x < y;
    }
    // Strings that fold to the same text give false in both directions, so an ordered container
    // treats them as one key.
    return a.size() < b.size();
}

} // namespace Utility
} // namespace Tavrin
