/*
 * Compares the STUN code tables with expected rows: names, phrases, messages, generic error
 * conditions and performance counters. The rows hold plain numbers that are cast to the enum
 * types, so they pin the numeric values as well as the strings. Lookups go through shared helper
 * instances, and error codes through make_error_code and the two error categories. Numbers outside
 * the tables are checked too, because the helpers and categories have to give a defined fallback
 * for them.
 */
#include "Net/Stun/ErrorCategoryStunError.h"
#include "Net/Stun/ErrorCategoryStunFailure.h"
#include "Net/Stun/StunErrorCodeHelper.h"
#include "Net/Stun/StunFailureCodeHelper.h"
#include "Net/Stun/StunMessageClassHelper.h"
#include "Net/Stun/StunMessageMethodHelper.h"
#include "Net/Stun/StunAttributeTypeHelper.h"
#include "Utility/Counters/IPerformanceCounter.h"

#include <gtest/gtest.h>

using namespace Tavrin::Net::Stun;
namespace errc = boost::system::errc;

namespace {

// One row per error code. The reason phrase and the message text are separate strings that differ
// in capitals, as in "Bad Request" and "Bad request" for 400; code 0 has a message but an empty
// phrase. A null counter means that the helper must return no counter for that code.
const struct
{
    int code;
    const char* reason;
    const char* text;
    errc::errc_t condition;
    const wchar_t* counter;
} ErrorCodes[] = {
    {0, "", "Operation was successful", errc::success, nullptr},
    {300, "Try Alternate", "Try alternate", errc::not_supported, nullptr},
    {400, "Bad Request", "Bad request", errc::protocol_error, L"Bad Request Errors / Second"},
    {401, "Unauthorized", "Unauthorized", errc::permission_denied, L"Authorization Errors / Second"},
    {403, "Forbidden", "Forbidden", errc::permission_denied, nullptr},
    {420, "Unknown Attribute", "Unknown attribute", errc::protocol_error, L"Unknown Attribute Errors / Second"},
    {437, "Allocation Mismatch", "Allocation mismatch", errc::invalid_argument, L"Allocation Mismatch Errors / Second"},
    {438, "Stale Nonce", "Stale nonce", errc::permission_denied, L"Stale Nonce Errors / Second"},
    {440, "Address Family not Supported", "Address family not supported", errc::address_family_not_supported,
     L"Unsupported Address Family Errors / Second"},
    {441, "Wrong Credentials", "Wrong credentials", errc::permission_denied, L"Wrong Credential Errors / Second"},
    {442, "Unsupported Transport Protocol", "Unsupported transport protocol", errc::protocol_not_supported,
     L"Unsupported Protocol Errors / Second"},
    {443, "Peer Address Family Mismatch", "Peer address family mismatch", errc::argument_out_of_domain,
     L"Peer Address Family Mismatch Errors / Second"},
    {446, "Connection Already Exists", "Connection already exists", errc::connection_already_in_progress,
     L"Existing Connection  Errors / Second"},
    {447, "Connection Timeout or Failure", "Connection timeout or failure", errc::timed_out,
     L"Connection Timeout Errors / Second"},
    {486, "Allocation Quota Reached", "Allocation quota reached", errc::no_stream_resources, nullptr},
    {487, "Role Conflict", "Role conflict", errc::operation_canceled, nullptr},
    {500, "Server Error", "Server error", errc::resource_unavailable_try_again, nullptr},
    {508, "Insufficient Capacity", "Insufficient capacity", errc::no_stream_resources,
     L"Insufficient Capacity Errors / Second"},
};

// Looks up each row through the helper and through the error category, so a new code needs its
// phrase, message, condition and counter to agree in both places.
TEST(StunErrorCode, EveryCodeHasItsPhraseTextConditionAndCounter)
{
    const StunErrorCodeHelper& helper = *StunErrorCodeHelper::Instance();
    for (const auto& c : ErrorCodes)
    {
        const StunErrorCode code = static_cast<StunErrorCode>(c.code);
        EXPECT_EQ(helper.GetReasonPhrase(code), c.reason) << c.code;
        const boost::system::error_code ec = make_error_code(code);
        // The category name is a C string, so it is compared by content and not by pointer.
        EXPECT_STREQ(ec.category().name(), "stun_error");
        EXPECT_EQ(ec.message(), c.text) << c.code;
        // Several codes share one generic condition: 401, 403, 438 and 441 are all
        // permission_denied. Callers that test the condition therefore cannot tell these codes
        // apart.
        EXPECT_EQ(ec.default_error_condition(), errc::make_error_condition(c.condition)) << c.code;
        Tavrin::PerformanceCounters::IPerformanceCounter* counter = helper.GetCounter(code);
        // Rows without a counter leave the loop body here, since the checks below dereference the
        // counter.
        if (c.counter == nullptr)
        {
            EXPECT_EQ(counter, nullptr) << c.code;
            continue;
        }
        // An assertion that ends the test, because going on with a null counter would crash it.
        ASSERT_NE(counter, nullptr) << c.code;
        EXPECT_EQ(counter->GetName(), c.counter);
        EXPECT_EQ(counter->GetCategory(), L"Tavrin.Net.Stun");
        EXPECT_EQ(counter->GetType(), 2);
    }
    // Help texts are not part of the table; two of them are sampled here.
    EXPECT_EQ(helper.GetCounter(StunErrorCode::UnsupportedTransportProtocol)->GetHelp(),
              L"Number of unsupported transport protocol errors per second. (TURN)");
    EXPECT_EQ(helper.GetCounter(StunErrorCode::Unauthorized)->GetHelp(),
              L"Number of authorizations errors per second. (STUN)");
}

// 999 is in neither table. The phrase falls back to an empty string, and both categories give the
// same message and operation_canceled. Error code 487 also maps to operation_canceled, so that
// condition alone does not identify an unknown code.
TEST(StunErrorCode, CodesOutsideTheTable)
{
    EXPECT_EQ(StunErrorCodeHelper::Instance()->GetReasonPhrase(static_cast<StunErrorCode>(999)), "");
    // Built straight from the category, so the number reaches it without passing through an enum
    // value.
    const boost::system::error_code stunError(999, *ErrorCategoryStunError::Instance());
    EXPECT_EQ(stunError.message(), "unknown error");
    EXPECT_EQ(stunError.default_error_condition(), errc::make_error_condition(errc::operation_canceled));
    const boost::system::error_code failure(999, *ErrorCategoryStunFailure::Instance());
    EXPECT_EQ(failure.message(), "unknown error");
    EXPECT_EQ(failure.default_error_condition(), errc::make_error_condition(errc::operation_canceled));
}

// The counter is reached through a shared helper and may already hold counts from elsewhere, so
// the test checks the difference and not an absolute value.
TEST(StunErrorCode, CountingCountsOnlyCodesWithCounters)
{
    const StunErrorCodeHelper& helper = *StunErrorCodeHelper::Instance();
    Tavrin::PerformanceCounters::IPerformanceCounter* counter = helper.GetCounter(StunErrorCode::Unauthorized);
    // Adding zero reads the current value without changing it.
    const std::int64_t before = counter->IncrementBy(0);
    for (int i = 0; i < 3; ++i)
        helper.CountErrorCode(StunErrorCode::Unauthorized);
    // 500 has no counter in the table, so this call has to cope with a null counter and must leave
    // the Unauthorized count alone: three calls above give before + 3, not before + 4.
    helper.CountErrorCode(StunErrorCode::ServerError);
    EXPECT_EQ(counter->IncrementBy(0), before + 3);
}

// The failure codes run from 0 to 11 without a gap, which makes 12 the first number without a
// name.
const struct
{
    int code;
    const char* name;
    const char* text;
    errc::errc_t condition;
} FailureCodes[] = {
    {0, "Ok", "Operation was successful", errc::success},
    {1, "TimedOut", "Timed out", errc::timed_out},
    {2, "ResponseContainedUnknownAttributes", "Response contained unknown attributes", errc::protocol_not_supported},
    {3, "BadRequest", "Bad request", errc::protocol_error},
    {4, "BadErrorResponse", "Bad error response", errc::protocol_error},
    {5, "BadResponse", "Bad response", errc::protocol_error},
    {6, "NoTransport", "No transport", errc::not_connected},
    {7, "TransportSendFailed", "Transport send failed", errc::io_error},
    {8, "TransportReceiveFailed", "Transport receive failed", errc::io_error},
    {9, "TransportBroken", "Transport broken", errc::io_error},
    {10, "NotAuthorized", "Not authorized", errc::permission_denied},
    {11, "MessageTooLarge", "Message too large", errc::message_size},
};

// The same walk for local failures, which have a category of their own: code 3 here and error code
// 400 both read "Bad request" but are told apart by category and value.
TEST(StunFailureCode, EveryCodeHasItsNameTextAndCondition)
{
    for (const auto& c : FailureCodes)
    {
        const StunFailureCode code = static_cast<StunFailureCode>(c.code);
        EXPECT_EQ(StunFailureCodeHelper::Instance()->GetName(code), c.name);
        const boost::system::error_code ec = make_error_code(code);
        EXPECT_STREQ(ec.category().name(), "stun_failure");
        EXPECT_EQ(ec.message(), c.text) << c.code;
        EXPECT_EQ(ec.default_error_condition(), errc::make_error_condition(c.condition)) << c.code;
    }
    // A number without a name is returned as its decimal digits.
    EXPECT_EQ(StunFailureCodeHelper::Instance()->GetName(static_cast<StunFailureCode>(12)), "12");
    // Comparing with an errc value goes through the category's condition mapping, so callers can
    // test for a timeout without naming the STUN enum.
    EXPECT_TRUE(make_error_code(StunFailureCode::TimedOut) == errc::timed_out);
    // An error_code converts to false when its value is 0, so Ok has to remain 0 to read as no
    // error.
    EXPECT_FALSE(make_error_code(StunFailureCode::Ok));
    boost::system::error_code notSupported;
    MakeNotSupportedError(notSupported);
    // This error belongs to the system category, not to stun_failure.
    EXPECT_EQ(notSupported, boost::system::error_code(ENOTSUP, boost::system::system_category()));
}

TEST(StunMessageNames, ClassesMethodsAndAttributeTypes)
{
    // The position in the array is the numeric value of the class, so the order matters.
    const char* classes[] = {"Request", "Indication", "SuccessResponse", "ErrorResponse"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StunMessageClassHelper::Instance()->GetName(static_cast<StunMessageClass>(i)), classes[i]);

    const struct
    {
        int method;
        const char* name;
    } methods[] = {{0, "Reserved"},
                   {1, "Binding"},
                   {2, "SharedSecret"},
                   {3, "Allocate"},
                   {4, "Refresh"},
                   {5, "5"},
                   {6, "Send"},
                   {7, "Data"},
                   {8, "CreatePermission"},
                   {9, "ChannelBind"},
                   {10, "Connect"},
                   {11, "ConnectionBind"},
                   {12, "ConnectionAttempt"},
                   {13, "13"},
                   {4095, "4095"}};
    // Both lookups must agree for named and unnamed methods. The gaps at 5 and 13, and 4095, the
    // largest 12-bit number, come back as decimal digits.
    for (const auto& m : methods)
    {
        EXPECT_EQ(StunMessageMethodHelper::Instance()->GetNameOrNumber(static_cast<StunMessageMethod>(m.method)),
                  m.name);
        EXPECT_EQ(StunMessageMethodHelper::Instance()->GetName(static_cast<StunMessageMethod>(m.method)), m.name);
    }

    // Types are written in hexadecimal here, but the fallback name is decimal: 0x0011 gives "17"
    // and 0x8003 gives "32771".
    const struct
    {
        unsigned type;
        const char* name;
    } types[] = {{0x0000, "Reserved"},
                 {0x0001, "MappedAddress"},
                 {0x0006, "UserName"},
                 {0x0009, "ErrorCode"},
                 {0x000D, "Lifetime"},
                 {0x0010, "Bandwidth"},
                 {0x0011, "17"},
                 {0x001A, "DoNotFragment"},
                 {0x0020, "XorMappedAddress"},
                 {0x0023, "35"},
                 {0x002A, "ConnectionId"},
                 {0x8020, "XorMappedAddressOptional"},
                 {0x8003, "32771"},
                 {0x8022, "Software"},
                 {0x8028, "Fingerprint"},
                 {0x802A, "IceControlling"},
                 {0x802C, "OtherAddress"},
                 {0xFFFF, "65535"}};
    for (const auto& t : types)
        EXPECT_EQ(StunAttributeTypeHelper::Instance()->GetName(static_cast<StunAttributeType>(t.type)), t.name);
}

} // namespace
