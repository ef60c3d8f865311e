/*
 * Describes STUN failure values to boost.system by looking each one up in the failure table. The
 * message and the generic condition share that lookup, and both have a fallback, so a value
 * without a row still gives a usable result.
 */
#include "Net/Stun/ErrorCategoryStunFailure.h"

#include "Net/Stun/StunFailureCode.h"

namespace Tavrin {
namespace Net {
namespace Stun {

ErrorCategoryStunFailure::~ErrorCategoryStunFailure() = default;

const char* ErrorCategoryStunFailure::name() const noexcept
{
    return "stun_failure";
}

std::string ErrorCategoryStunFailure::message(int value) const
{
    // A null row means the value is not in the table, so the row may be read only after the test.
    const StunFailureCodeRow* row = FindStunFailureCodeRow(value);
    return row != nullptr ? row->categoryText : "unknown error";
}

boost::system::error_condition ErrorCategoryStunFailure::default_error_condition(int value) const noexcept
{
    const StunFailureCodeRow* row = FindStunFailureCodeRow(value);
    return boost::system::errc::make_error_condition(row != nullptr ? row->condition
                                                                    : boost::system::errc::operation_canceled);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
