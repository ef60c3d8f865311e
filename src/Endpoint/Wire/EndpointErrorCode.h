#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Endpoint {

// The endpoint's own failures of message transactions (category "Endpoint").
enum class EndpointErrorCode : std::int32_t
{
    Success = 0,
    MessageIdInUse = 1,
    AcknowledgementTimeout = 2,
    ResultTimeout = 3,
    ConnectionNotOpen = 4,
    ProcessingTerminated = 5,
};

boost::system::error_code MakeEndpointErrorCode(EndpointErrorCode code);

} // namespace Endpoint
} // namespace Tavrin
