/*
 * One constant table drives both lookups: message takes a row's text and default_error_condition
 * its errno, each with its own fallback when no row matches. MakeEdgeErrorCode pairs a code with
 * the singleton instance, so the codes it makes share one category object.
 */
#include "Endpoint/Wire/ErrorCategoryEdgeError.h"

#include "Endpoint/Wire/ErrorCategoryRow.h"

#include <cerrno>

namespace Tavrin {
namespace Endpoint {

namespace {

// Conditions may repeat: codes 1 and 4 both stand for EPROTO, so a test against that condition
// cannot tell them apart.
const ErrorCategoryRow kRows[] = {
    {1, EPROTO, "Bad request"},
    {2, ENXIO, "Recipient unavailable"},
    {3, ENOTSUP, "Service unavailable"},
    {4, EPROTO, "Maximum frame size exceeded"},
    {5, EINVAL, "Invalid from"},
};

} // namespace

ErrorCategoryEdgeError::~ErrorCategoryEdgeError() = default;

const char* ErrorCategoryEdgeError::name() const noexcept
{
    return "tavrin.edge.channel";
}

std::string ErrorCategoryEdgeError::message(int value) const
{
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return row != nullptr ? row->text : "unknown error";
}

boost::system::error_condition ErrorCategoryEdgeError::default_error_condition(int value) const noexcept
{
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return boost::system::error_condition(row != nullptr ? row->condition : ECANCELED,
                                          boost::system::generic_category());
}

boost::system::error_code MakeEdgeErrorCode(EdgeErrorCode code)
{
    return boost::system::error_code(static_cast<int>(code), *ErrorCategoryEdgeError::Instance());
}

} // namespace Endpoint
} // namespace Tavrin
