#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Endpoint {

// The edge's message-level errors (category "tavrin.edge.channel"); the numbers are
// those of the edge schema's Error.Code.
enum class EdgeErrorCode : std::int32_t
{
    BadRequest = 1,
    RecipientUnavailable = 2,
    ServiceUnavailable = 3,
    MaximumFrameSizeExceeded = 4,
    InvalidFrom = 5,
};

boost::system::error_code MakeEdgeErrorCode(EdgeErrorCode code);

} // namespace Endpoint
} // namespace Tavrin
