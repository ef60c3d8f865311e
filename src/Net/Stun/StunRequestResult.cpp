/*
 * Turns the end of a request into one result, either from a response or from a failure code, and
 * maps that result to a boost error code. The kind tells which code field counts: errorCode for an
 * error response, failureCode for a failure.
 */
#include "Net/Stun/StunRequestResult.h"

#include "Net/Stun/ErrorCategoryStunError.h"
#include "Net/Stun/ErrorCategoryStunFailure.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunRequestResult::StunRequestResult(const StunTransportId& requestTransportId, const IStunMessagePtr& request,
                                     const StunTransportId& responseTransportId, const IStunMessagePtr& response)
    : kind(StunRequestResultKind::Success)
    , request(request)
    , response(response)
    , requestTransportId(requestTransportId)
    , responseTransportId(responseTransportId)
    , errorCode(0)
    , failureCode(StunFailureCode::Ok)
{
    // Any class other than ErrorResponse stays a success, with errorCode 0 and failureCode Ok.
    if (response->GetClass() != StunMessageClass::ErrorResponse)
        return;
    kind = StunRequestResultKind::ErrorResponse;
    // GetAttribute must run before GetErrorCode, which reads the value that the call left in the
    // serializer.
    StunAttributeSerializerErrorCode& serializer = *StunAttributeSerializerErrorCode::Instance();
    // Without a readable ERROR-CODE (only possible without a response checker) the
    // result still says that the server refused: 500, the server's own error.
    errorCode = response->GetAttribute(serializer) ? serializer.GetErrorCode() : 500;
}

// The response stays null here, and the one transport id stands for both directions.
StunRequestResult::StunRequestResult(const StunTransportId& transportId, const IStunMessagePtr& request,
                                     StunFailureCode failureCode)
    : kind(StunRequestResultKind::Failure)
    , request(request)
    , requestTransportId(transportId)
    , responseTransportId(transportId)
    , errorCode(0)
    , failureCode(failureCode)
{
}

boost::system::error_code StunRequestResult::ToErrorCode() const
{
    // The category goes with the kind, so equal numbers from a failure and an error response
    // remain different errors.
    switch (kind)
    {
    case StunRequestResultKind::Failure:
        return boost::system::error_code(static_cast<int>(failureCode), *ErrorCategoryStunFailure::Instance());
    case StunRequestResultKind::ErrorResponse:
        return boost::system::error_code(static_cast<int>(errorCode), *ErrorCategoryStunError::Instance());
    case StunRequestResultKind::Success:
        break;
    }
    return boost::system::error_code();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
