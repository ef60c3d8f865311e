/*
 * Keeps the table of local failure codes with their names, texts and conditions, and makes boost
 * error codes from them. It follows the same pattern as the StunErrorCode table, but has its own
 * category, so value 3 here and a value 3 of another category remain different errors.
 */
#include "Net/Stun/StunFailureCode.h"

#include "Net/Stun/ErrorCategoryStunFailure.h"

#include <cerrno>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

namespace errc = boost::system::errc;

// Several codes share one condition: the three transport failures 7, 8 and 9 are all io_error.
// Code that must tell them apart has to compare the code, not the condition.
const StunFailureCodeRow Rows[] = {
    {StunFailureCode::Ok, "Ok", "Operation was successful", errc::success},
    {StunFailureCode::TimedOut, "TimedOut", "Timed out", errc::timed_out},
    {StunFailureCode::ResponseContainedUnknownAttributes, "ResponseContainedUnknownAttributes",
     "Response contained unknown attributes", errc::protocol_not_supported},
    {StunFailureCode::BadRequest, "BadRequest", "Bad request", errc::protocol_error},
    {StunFailureCode::BadErrorResponse, "BadErrorResponse", "Bad error response", errc::protocol_error},
    {StunFailureCode::BadResponse, "BadResponse", "Bad response", errc::protocol_error},
    {StunFailureCode::NoTransport, "NoTransport", "No transport", errc::not_connected},
    {StunFailureCode::TransportSendFailed, "TransportSendFailed", "Transport send failed", errc::io_error},
    {StunFailureCode::TransportReceiveFailed, "TransportReceiveFailed", "Transport receive failed", errc::io_error},
    {StunFailureCode::TransportBroken, "TransportBroken", "Transport broken", errc::io_error},
    {StunFailureCode::NotAuthorized, "NotAuthorized", "Not authorized", errc::permission_denied},
    {StunFailureCode::MessageTooLarge, "MessageTooLarge", "Message too large", errc::message_size},
};

} // namespace

const StunFailureCodeRow* StunFailureCodeRowsBegin()
{
    return Rows;
}

const StunFailureCodeRow* StunFailureCodeRowsEnd()
{
    return Rows + sizeof Rows / sizeof Rows[0];
}

const StunFailureCodeRow* FindStunFailureCodeRow(int value)
{
    for (const StunFailureCodeRow& row : Rows)
    {
        // A value outside the table, such as 12, runs through the loop and ends in null.
        if (static_cast<int>(row.code) == value)
            return &row;
    }
    return nullptr;
}

boost::system::error_code make_error_code(StunFailureCode code)
{
    // The category pointer is part of the error's identity, so equal numbers compare equal only
    // within one category.
    return boost::system::error_code(static_cast<int>(code), *ErrorCategoryStunFailure::Instance());
}

void MakeNotSupportedError(boost::system::error_code& error)
{
    // Replaces whatever the error held before. The result is not in the failure category, so it
    // never equals a StunFailureCode.
    error.assign(ENOTSUP, boost::system::system_category());
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
