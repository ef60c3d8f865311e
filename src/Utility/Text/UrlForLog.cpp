#include "Utility/Text/UrlForLog.h"

namespace Tavrin {
namespace Utility {

std::string UrlForLog(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace Utility
} // namespace Tavrin
