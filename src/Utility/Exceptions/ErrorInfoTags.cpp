#include "Utility/Exceptions/ErrorInfoTags.h"

namespace Tavrin {
namespace Utility {

std::string to_string(const TagErrorMessage& info)
{
    return info.value();
}

std::string to_string(const TagErrorPath& info)
{
    // Paths are UTF-8 text on this platform, so the native form is already the
    // multibyte text the logs expect.
    return info.value().string();
}

std::string to_string(const TagErrorStackTrace& info)
{
    std::string text = "\nStack Trace:\n";
    if (info.value())
        text += info.value()->ToString();
    return text;
}

} // namespace Utility
} // namespace Tavrin
