/*
 * Tells which request methods carry a body and turns a method into text.
 */
#include "Net/Http/HttpMethod.h"

namespace Tavrin {
namespace Net {

bool HttpMethodHasBody(HttpMethod method)
{
    return method == HttpMethod::POST || method == HttpMethod::PUT || method == HttpMethod::PATCH;
}

std::string HttpMethodToString(HttpMethod method)
{
    // Indexed by the enumerator's value, so the order must match; a new method needs a name here
    // and a higher bound below.
    static const char* const names[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "PATCH"};
    const std::int32_t value = static_cast<std::int32_t>(method);
    if (value >= 0 && value < 6)
        return names[value];
    return "HttpMethod(" + std::to_string(value) + ")";
}

} // namespace Net
} // namespace Tavrin
