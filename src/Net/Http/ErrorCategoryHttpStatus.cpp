/*
 * Gives HTTP statuses the form of Boost.System error codes. MakeErrorCode binds the value to the
 * single category instance, and message finds its text in a fixed table. The value is the status
 * itself, except that 200 becomes 0, since Boost.System reads a non-zero value as failure.
 */
#include "Net/Http/ErrorCategoryHttpStatus.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace {

struct StatusText
{
    int code;
    const char* text;
};

// Row 0 answers for codes made from 200; row 200 answers callers that pass a raw status to
// message, as HttpClient does for its log. The search is linear, so row order does not matter.
const StatusText StatusTexts[] = {
    {0, "Operation was successful"},
    {100, "Continue"},
    {101, "Switching protocols"},
    {200, "Ok"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative information"},
    {204, "No content"},
    {205, "Reset content"},
    {206, "Partial content"},
    {300, "Multiple choices"},
    {301, "Moved permanently"},
    {302, "Found"},
    {303, "See other"},
    {304, "Not modified"},
    {305, "Use proxy"},
    {307, "Temporary redirect"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method not allowed"},
    {406, "Not acceptable"},
    {407, "Proxy authentication required"},
    {408, "Request timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {412, "Precondition failed"},
    {413, "Request entity too large"},
    {414, "Request URI too long"},
    {415, "Unsupported media type"},
    {416, "Request range not satisfiable"},
    {417, "Expectation failed"},
    {500, "Internal server error"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
};

} // namespace

ErrorCategoryHttpStatus::~ErrorCategoryHttpStatus() = default;

const char* ErrorCategoryHttpStatus::name() const noexcept
{
    return "http_status";
}

std::string ErrorCategoryHttpStatus::message(int value) const
{
    for (const StatusText& row : StatusTexts)
    {
        if (row.code == value)
            return row.text;
    }
    // A status without a row, such as 418, ends here.
    return "unknown error";
}

boost::system::error_condition ErrorCategoryHttpStatus::default_error_condition(int value) const noexcept
{
    // The condition stays in this category, so a 404 does not compare equal to a generic errc
    // value.
    return boost::system::error_condition(value, *this);
}

boost::system::error_code ErrorCategoryHttpStatus::MakeErrorCode(int status)
{
    return boost::system::error_code(status == 200 ? 0 : status, *Instance());
}

} // namespace Net
} // namespace Tavrin
