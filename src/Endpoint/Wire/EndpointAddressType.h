#pragma once

#include <cstdint>

namespace Tavrin {
namespace Endpoint {

// The kind of an endpoint; the numbers are those of the edge schema's Address.Type.
enum class EndpointAddressType : std::int32_t
{
    System = 0,
    Service = 1,
    Static = 2,
    Multi = 3,
};

} // namespace Endpoint
} // namespace Tavrin
