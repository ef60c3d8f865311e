#pragma once

#include "Endpoint/Wire/EndpointAddressType.h"

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {

// "System", "Service", "Static" or "Multi"; the empty string for any other value.
std::string EndpointAddressTypeToString(EndpointAddressType type);

// The key by which the edge service checks an endpoint's type and id: the SHA-1 of the
// type name directly followed by the id, as 40 upper-case hexadecimal digits.
std::string MakeEndpointKey(EndpointAddressType type, const std::string& id);

// The three header lines, without CR LF, that present the endpoint to the edge
// service: type, id and key, in that order.
std::vector<std::string> MakeEndpointIdentityHeaderLines(EndpointAddressType type, const std::string& id);

} // namespace Endpoint
} // namespace Tavrin
