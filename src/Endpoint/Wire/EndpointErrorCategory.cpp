/*
 * Gives the endpoint's own error codes a text and a generic condition, both looked up in one table
 * by the code's number. MakeEndpointErrorCode pairs a code with the single category instance;
 * Boost generally compares categories by address, so a second instance would make equal codes
 * differ.
 */
#include "Endpoint/Wire/EndpointErrorCategory.h"

#include "Endpoint/Wire/ErrorCategoryRow.h"

#include <cerrno>

namespace Tavrin {
namespace Endpoint {

namespace {

// The first column must match the numbers of EndpointErrorCode; a code without a row reads as
// "Unknown error".
const ErrorCategoryRow kRows[] = {
    {0, 0, "Success"},
    {1, EINVAL, "Message ID is already in use"},
    {2, ETIMEDOUT, "Recipient did not send acknowledgement before the timeout elapsed"},
    {3, ETIMEDOUT, "Recipient did not return result before the timeout elapsed"},
    {4, ENOTCONN, "Connection is not open"},
    {5, ENOTCONN, "Processing has been terminated"},
};

} // namespace

EndpointErrorCategory::~EndpointErrorCategory() = default;

const char* EndpointErrorCategory::name() const noexcept
{
    return "Endpoint";
}

std::string EndpointErrorCategory::message(int value) const
{
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return row != nullptr ? row->text : "Unknown error";
}

// Lets callers test for a kind of failure: codes 2 and 3 both equal errc::timed_out, though their
// texts differ.
boost::system::error_condition EndpointErrorCategory::default_error_condition(int value) const noexcept
{
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return boost::system::error_condition(row != nullptr ? row->condition : EINVAL,
                                          boost::system::generic_category());
}

boost::system::error_code MakeEndpointErrorCode(EndpointErrorCode code)
{
    return boost::system::error_code(static_cast<int>(code), *EndpointErrorCategory::Instance());
}

} // namespace Endpoint
} // namespace Tavrin
