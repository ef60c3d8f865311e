/*
 * Checks how HTTP statuses and WebSocket close codes turn into boost error codes. Each table row
 * pairs a raw number with the success flag, value and message wanted for it, and one loop per
 * table passes the number to MakeErrorCode and compares the result. The last test checks that
 * equal numbers do not make equal codes when their categories differ.
 */
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/WebSocket/ErrorCategoryWebSocketStatus.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Net::ErrorCategoryHttpStatus;
using Tavrin::Net::ErrorCategoryWebSocketStatus;

namespace {

// status goes into MakeErrorCode and value must come out of it. The two differ only for HTTP 200,
// which becomes 0 because an error code tests as success on the value 0.
struct StatusCase
{
    int status;
    bool failure;
    int value;
    const char* message;
};

// A number without a text of its own still keeps its value: 306, 418 and -1 give "unknown error"
// but remain 306, 418 and -1.
const StatusCase HttpCases[] = {
    {200, false, 0, "Operation was successful"},
    {100, true, 100, "Continue"},
    {101, true, 101, "Switching protocols"},
    {201, true, 201, "Created"},
    {204, true, 204, "No content"},
    {206, true, 206, "Partial content"},
    {302, true, 302, "Found"},
    {306, true, 306, "unknown error"},
    {307, true, 307, "Temporary redirect"},
    {404, true, 404, "Not found"},
    {407, true, 407, "Proxy authentication required"},
    {416, true, 416, "Request range not satisfiable"},
    {418, true, 418, "unknown error"},
    {503, true, 503, "Service unavailable"},
    {505, true, 505, "HTTP version not supported"},
    {-1, true, -1, "unknown error"},
};

TEST(ErrorCategoryHttpStatus, OnlyOkIsSuccessAndEveryStatusHasItsText)
{
    for (const StatusCase& c : HttpCases)
    {
        const boost::system::error_code ec = ErrorCategoryHttpStatus::MakeErrorCode(c.status);
        EXPECT_EQ(static_cast<bool>(ec), c.failure) << c.status;
        EXPECT_EQ(ec.value(), c.value) << c.status;
        EXPECT_EQ(ec.message(), c.message) << c.status;
        EXPECT_STREQ(ec.category().name(), "http_status");
        EXPECT_EQ(&ec.category(), ErrorCategoryHttpStatus::Instance());
        // The default condition stays in the same category with the same value, so a status is not
        // mapped to an errno condition.
        EXPECT_EQ(ec.default_error_condition().value(), c.value);
        EXPECT_EQ(&ec.default_error_condition().category(), ErrorCategoryHttpStatus::Instance());
    }
}

// Even 1000, a normal close, tests as a failure, since its value is not 0.
const StatusCase CloseCases[] = {
    {1000, true, 1000, "Normal close"},
    {1001, true, 1001, "Going away"},
    {1002, true, 1002, "Protocol error"},
    {1003, true, 1003, "Message type unsupported"},
    {1004, true, 1004, "unknown error"},
    {1005, true, 1005, "No status code"},
    {1006, true, 1006, "Abnormal close"},
    {1007, true, 1007, "Invalid data"},
    {1008, true, 1008, "Policy violation"},
    {1009, true, 1009, "Message too big"},
    {1010, true, 1010, "Extension not negotiated"},
    {1011, true, 1011, "Internal server error"},
    {1012, true, 1012, "unknown error"},
    {1014, true, 1014, "unknown error"},
    {1015, true, 1015, "TLS handshake failed"},
    // A peer's close code 0 tests as success, like any value 0.
    {0, false, 0, "unknown error"},
};

TEST(ErrorCategoryWebSocketStatus, CloseCodesKeepTheirValueAndHaveTheirText)
{
    for (const StatusCase& c : CloseCases)
    {
        const boost::system::error_code ec = ErrorCategoryWebSocketStatus::MakeErrorCode(c.status);
        EXPECT_EQ(static_cast<bool>(ec), c.failure) << c.status;
        EXPECT_EQ(ec.value(), c.value) << c.status;
        EXPECT_EQ(ec.message(), c.message) << c.status;
        EXPECT_STREQ(ec.category().name(), "web_socket_status");
        EXPECT_EQ(&ec.category(), ErrorCategoryWebSocketStatus::Instance());
    }
}

TEST(ErrorCategoryStatus, TheTwoCategoriesAreDistinct)
{
    EXPECT_NE(ErrorCategoryHttpStatus::MakeErrorCode(404), ErrorCategoryWebSocketStatus::MakeErrorCode(404));
    EXPECT_NE(ErrorCategoryHttpStatus::MakeErrorCode(404), boost::system::error_code(404, boost::system::system_category()));
}

} // namespace
