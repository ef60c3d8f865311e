#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The codes of the ERROR-CODE attribute: class × 100 + number.
enum class StunErrorCode : std::int32_t
{
    Ok = 0,
    TryAlternate = 300,
    BadRequest = 400,
    Unauthorized = 401,
    Forbidden = 403,
    UnknownAttribute = 420,
    AllocationMismatch = 437,
    StaleNonce = 438,
    AddressFamilyNotSupoorted = 440,
    WrongCredentials = 441,
    UnsupportedTransportProtocol = 442,
    PeerAddressFamilyMismatch = 443,
    ConnectionAlreadyExists = 446,
    ConnectionTimeoutOrFailure = 447,
    AllocationQuotaReached = 486,
    RoleConflict = 487,
    ServerError = 500,
    InsufficientCapacity = 508,
};

// One row of the error code table: every text the system gives a code.
struct StunErrorCodeRow
{
    StunErrorCode code;
    const char* member;
    // Written into ERROR-CODE.
    const char* reasonPhrase;
    // The "stun_error" category's message.
    const char* categoryText;
    boost::system::errc::errc_t condition;
    // The per-second counter of the code when this system sends it; null for none.
    const char* counterName;
    const char* counterHelp;
};

// The 18 rows, in code order.
const StunErrorCodeRow* StunErrorCodeRowsBegin();
const StunErrorCodeRow* StunErrorCodeRowsEnd();
// The row of the value, or null.
const StunErrorCodeRow* FindStunErrorCodeRow(int value);

// The value in the "stun_error" category.
boost::system::error_code make_error_code(StunErrorCode code);

} // namespace Stun
} // namespace Net
} // namespace Tavrin

namespace boost {
namespace system {

template <>
struct is_error_code_enum<Tavrin::Net::Stun::StunErrorCode>
{
    static const bool value = true;
};

} // namespace system
} // namespace boost
