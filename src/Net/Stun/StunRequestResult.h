#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

enum class StunRequestResultKind : std::uint32_t
{
    Success = 0,
    ErrorResponse = 1,
    Failure = 2,
};

// The outcome of one request, as its completion receives it.
struct StunRequestResult
{
    // From a response: an error response carries its ERROR-CODE.
    StunRequestResult(const StunTransportId& requestTransportId, const IStunMessagePtr& request,
                      const StunTransportId& responseTransportId, const IStunMessagePtr& response);
    // No usable response.
    StunRequestResult(const StunTransportId& transportId, const IStunMessagePtr& request, StunFailureCode failureCode);

    // The failure in "stun_failure", the error response's code in "stun_error", or no error.
    boost::system::error_code ToErrorCode() const;

    StunRequestResultKind kind;
    IStunMessagePtr request;
    IStunMessagePtr response;
    StunTransportId requestTransportId;
    StunTransportId responseTransportId;
    std::uint32_t errorCode;
    StunFailureCode failureCode;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
