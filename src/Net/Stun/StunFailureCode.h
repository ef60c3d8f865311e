#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// Why a client transaction or a transport operation ended without a usable
// response. Never on the wire.
enum class StunFailureCode : std::int32_t
{
    Ok = 0,
    TimedOut = 1,
    ResponseContainedUnknownAttributes = 2,
    BadRequest = 3,
    BadErrorResponse = 4,
    BadResponse = 5,
    NoTransport = 6,
    TransportSendFailed = 7,
    TransportReceiveFailed = 8,
    TransportBroken = 9,
    NotAuthorized = 10,
    MessageTooLarge = 11,
};

struct StunFailureCodeRow
{
    StunFailureCode code;
    const char* member;
    // The "stun_failure" category's message.
    const char* categoryText;
    boost::system::errc::errc_t condition;
};

// The 12 rows, in code order.
const StunFailureCodeRow* StunFailureCodeRowsBegin();
const StunFailureCodeRow* StunFailureCodeRowsEnd();
const StunFailureCodeRow* FindStunFailureCodeRow(int value);

// The value in the "stun_failure" category.
boost::system::error_code make_error_code(StunFailureCode code);

// ENOTSUP in the system category.
void MakeNotSupportedError(boost::system::error_code& error);

} // namespace Stun
} // namespace Net
} // namespace Tavrin

namespace boost {
namespace system {

template <>
struct is_error_code_enum<Tavrin::Net::Stun::StunFailureCode>
{
    static const bool value = true;
};

} // namespace system
} // namespace boost
