#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

enum class HttpMethod : std::int32_t
{
    HEAD = 0,
    GET = 1,
    POST = 2,
    PUT = 3,
    DELETE = 4,
    PATCH = 5,
};

// POST, PUT and PATCH carry a body.
bool HttpMethodHasBody(HttpMethod method);
// "HEAD" ... "PATCH"; any other value as "HttpMethod(<value>)".
std::string HttpMethodToString(HttpMethod method);

} // namespace Net
} // namespace Tavrin
