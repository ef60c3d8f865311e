/*
 * Keeps the one table from which the STUN error codes get their names, phrases, conditions and
 * counter texts, and turns a code into a boost error_code. Other code either walks the table from
 * begin to end, as StunErrorCodeHelper and its counters do, or looks up one row by number. The
 * table is constant, so lookups need no lock and the returned row pointers stay valid for the
 * whole run.
 */
#include "Net/Stun/StunErrorCode.h"

#include "Net/Stun/ErrorCategoryStunError.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

namespace errc = boost::system::errc;

// Built from constants only, so the table is ready before constructors of other namespace-scope
// objects read it ahead of main. The counter name and help are either both set or both null, and a
// new row must keep that, because the counter set-up tests only the name before it reads the help.
// Conditions are coarser than codes: 401, 403, 438 and 441 share permission_denied, so a condition
// does not lead back to one code.
const StunErrorCodeRow Rows[] = {
    {StunErrorCode::Ok, "Ok", "", "Operation was successful", errc::success, nullptr, nullptr},
    {StunErrorCode::TryAlternate, "TryAlternate", "Try Alternate", "Try alternate", errc::not_supported, nullptr,
     nullptr},
    {StunErrorCode::BadRequest, "BadRequest", "Bad Request", "Bad request", errc::protocol_error,
     "Bad Request Errors / Second", "Number of bad requests per second. (STUN)"},
    {StunErrorCode::Unauthorized, "Unauthorized", "Unauthorized", "Unauthorized", errc::permission_denied,
     "Authorization Errors / Second", "Number of authorizations errors per second. (STUN)"},
    {StunErrorCode::Forbidden, "Forbidden", "Forbidden", "Forbidden", errc::permission_denied, nullptr, nullptr},
    {StunErrorCode::UnknownAttribute, "UnknownAttribute", "Unknown Attribute", "Unknown attribute",
     errc::protocol_error, "Unknown Attribute Errors / Second", "Number of unknown attributes per second. (STUN)"},
    {StunErrorCode::AllocationMismatch, "AllocationMismatch", "Allocation Mismatch", "Allocation mismatch",
     errc::invalid_argument, "Allocation Mismatch Errors / Second",
     "Number of allocation mismatch errors per second. (TURN)"},
    {StunErrorCode::StaleNonce, "StaleNonce", "Stale Nonce", "Stale nonce", errc::permission_denied,
     "Stale Nonce Errors / Second", "Number of stale nonce errors per second. (STUN)"},
    {StunErrorCode::AddressFamilyNotSupoorted, "AddressFamilyNotSupoorted", "Address Family not Supported",
     "Address family not supported", errc::address_family_not_supported, "Unsupported Address Family Errors / Second",
     "Number of unsupported address family errors per second. (TURN)"},
    {StunErrorCode::WrongCredentials, "WrongCredentials", "Wrong Credentials", "Wrong credentials",
     errc::permission_denied, "Wrong Credential Errors / Second",
     "Number of wrong credential errors per second. (TURN)"},
    {StunErrorCode::UnsupportedTransportProtocol, "UnsupportedTransportProtocol", "Unsupported Transport Protocol",
     "Unsupported transport protocol", errc::protocol_not_supported, "Unsupported Protocol Errors / Second",
     "Number of unsupported transport protocol errors per second. (TURN)"},
    {StunErrorCode::PeerAddressFamilyMismatch, "PeerAddressFamilyMismatch", "Peer Address Family Mismatch",
     "Peer address family mismatch", errc::argument_out_of_domain, "Peer Address Family Mismatch Errors / Second",
     "Number of peer address family mismatch errors per second. (TURN)"},
    // Two blanks before "Errors": the counter's published name.
    {StunErrorCode::ConnectionAlreadyExists, "ConnectionAlreadyExists", "Connection Already Exists",
     "Connection already exists", errc::connection_already_in_progress, "Existing Connection  Errors / Second",
     "Number of connection already existing errors per second. (TURN)"},
    {StunErrorCode::ConnectionTimeoutOrFailure, "ConnectionTimeoutOrFailure", "Connection Timeout or Failure",
     "Connection timeout or failure", errc::timed_out, "Connection Timeout Errors / Second",
     "Number of connection timeout or failure errors per second. (TURN)"},
    {StunErrorCode::AllocationQuotaReached, "AllocationQuotaReached", "Allocation Quota Reached",
     "Allocation quota reached", errc::no_stream_resources, nullptr, nullptr},
    {StunErrorCode::RoleConflict, "RoleConflict", "Role Conflict", "Role conflict", errc::operation_canceled, nullptr,
     nullptr},
    {StunErrorCode::ServerError, "ServerError", "Server Error", "Server error", errc::resource_unavailable_try_again,
     nullptr, nullptr},
    {StunErrorCode::InsufficientCapacity, "InsufficientCapacity", "Insufficient Capacity", "Insufficient capacity",
     errc::no_stream_resources, "Insufficient Capacity Errors / Second",
     "Number of insufficient capacity errors per second. (TURN)"},
};

} // namespace

const StunErrorCodeRow* StunErrorCodeRowsBegin()
{
    return Rows;
}

const StunErrorCodeRow* StunErrorCodeRowsEnd()
{
    // One past the last row. The count comes from the array itself, so an added row is picked up
    // without another change here.
    return Rows + sizeof Rows / sizeof Rows[0];
}

const StunErrorCodeRow* FindStunErrorCodeRow(int value)
{
    for (const StunErrorCodeRow& row : Rows)
    {
        // Compared as integers, so a number straight from a message may be passed without first
        // being a valid code: 401 finds the Unauthorized row, 402 matches nothing and gives null.
        // The scan does not depend on the row order.
        if (static_cast<int>(row.code) == value)
            return &row;
    }
    return nullptr;
}

// Boost.System finds this function by argument-dependent lookup when a StunErrorCode is converted
// to an error_code, so it has to stay in the namespace of the enum.
boost::system::error_code make_error_code(StunErrorCode code)
{
    // The number is carried over without a look at the table. Ok becomes value 0, which error_code
    // by default treats as no error.
    return boost::system::error_code(static_cast<int>(code), *ErrorCategoryStunError::Instance());
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
