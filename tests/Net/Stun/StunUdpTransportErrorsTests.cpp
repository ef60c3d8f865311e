/*
 * Checks how MakeUdpTransportError turns a socket error into a STUN transport error. A table pairs
 * each error with the scope and failure code expected of it, and one parameterised test runs once
 * per row. Errors about one destination map to scope Remote, those about a single send to Message,
 * and the remaining rows to Transport. A separate test covers success, which gives no error
 * object.
 */
#include "Net/Stun/StunUdpTransportErrors.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

using namespace Tavrin::Net::Stun;

namespace {

// One row of the table; name serves as the test's suffix and as its printed form.
struct MappingCase
{
    const char* name;
    boost::system::error_code error;
    StunTransportErrorScope scope;
    StunFailureCode code;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name instead of
// the struct's raw bytes.
void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << c.name;
}

// The category matters as much as the number: error codes with equal values in the system and
// generic categories compare unequal, which the last rows of the table depend on.
boost::system::error_code System(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

class StunUdpTransportErrorMapping : public testing::TestWithParam<MappingCase>
{
};

TEST_P(StunUdpTransportErrorMapping, ScopeAndCodeByNameWithTheSocketErrorAsCause)
{
    const StunTransportErrorPtr mapped = MakeUdpTransportError(GetParam().error);
    // Fatal, because the checks below dereference the pointer.
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->scope, GetParam().scope);
    EXPECT_EQ(mapped->code, GetParam().code);
    // Equality covers value and category, so the mapping has to pass the original error through
    // unchanged.
    EXPECT_EQ(mapped->cause, GetParam().error);
}

const StunTransportErrorScope Message = StunTransportErrorScope::Message;
const StunTransportErrorScope Transport = StunTransportErrorScope::Transport;
const StunTransportErrorScope Remote = StunTransportErrorScope::Remote;

// Scope and code vary independently: ECONNREFUSED and ENETUNREACH are both Remote, but the first
// gives TransportBroken and the second TransportSendFailed; EMSGSIZE and ENOBUFS are both Message,
// with MessageTooLarge and TransportSendFailed. The lambda at the end names each test after its
// row, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Errors, StunUdpTransportErrorMapping,
    testing::Values(
        MappingCase{"ConnectionRefused", System(ECONNREFUSED), Remote, StunFailureCode::TransportBroken},
        MappingCase{"ConnectionReset", System(ECONNRESET), Remote, StunFailureCode::TransportBroken},
        MappingCase{"ConnectionAborted", System(ECONNABORTED), Remote, StunFailureCode::TransportBroken},
        MappingCase{"MessageTooLong", System(EMSGSIZE), Message, StunFailureCode::MessageTooLarge},
        // Regression: these are about one destination, yet they failed the whole
        // socket (scope Transport) and with it every transaction on it.
        MappingCase{"RegressionNetworkUnreachable", System(ENETUNREACH), Remote, StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionHostUnreachable", System(EHOSTUNREACH), Remote, StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionFirewallRefusal", System(EPERM), Remote, StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionBroadcastNotAllowed", System(EACCES), Remote, StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionAddressNotAvailable", System(EADDRNOTAVAIL), Remote,
                    StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionFamilyNotSupported", System(EAFNOSUPPORT), Remote,
                    StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionNoBufferSpace", System(ENOBUFS), Message, StunFailureCode::TransportSendFailed},
        MappingCase{"RegressionTryAgain", System(EAGAIN), Message, StunFailureCode::TransportSendFailed},
        // The socket itself.
        MappingCase{"BadDescriptor", System(EBADF), Transport, StunFailureCode::TransportBroken},
        MappingCase{"OperationAborted", boost::asio::error::operation_aborted, Transport,
                    StunFailureCode::TransportBroken},
        // Compared in the system category only.
        MappingCase{"RefusedInTheGenericCategory",
                    boost::system::error_code(ECONNREFUSED, boost::system::generic_category()), Transport,
                    StunFailureCode::TransportBroken},
        MappingCase{"TooLongInTheGenericCategory",
                    boost::system::error_code(EMSGSIZE, boost::system::generic_category()), Transport,
                    StunFailureCode::TransportBroken},
        MappingCase{"OtherCategory", make_error_code(StunFailureCode::TimedOut), Transport,
                    StunFailureCode::TransportBroken}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

// Callers can therefore test the pointer itself for failure. The two inputs are a
// default-constructed code and an explicit system-category zero.
TEST(StunUdpTransportErrorMapping, SuccessIsANullPointer)
{
    EXPECT_FALSE(MakeUdpTransportError(boost::system::error_code()));
    EXPECT_FALSE(MakeUdpTransportError(System(0)));
}

} // namespace
