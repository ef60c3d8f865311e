/*
 * Gives STUN error values a name, a text and a generic condition for boost.system. Text and
 * condition come from the same table row, found anew on each call, so the category keeps no state
 * of its own.
 */
#include "Net/Stun/ErrorCategoryStunError.h"

#include "Net/Stun/StunErrorCode.h"

namespace Tavrin {
namespace Net {
namespace Stun {

ErrorCategoryStunError::~ErrorCategoryStunError() = default;

const char* ErrorCategoryStunError::name() const noexcept
{
    return "stun_error";
}

std::string ErrorCategoryStunError::message(int value) const
{
    const StunErrorCodeRow* row = FindStunErrorCodeRow(value);
    return row != nullptr ? row->categoryText : "unknown error";
}

boost::system::error_condition ErrorCategoryStunError::default_error_condition(int value) const noexcept
{
    // The condition lets callers compare a STUN code with a generic errc value; a null row must be
    // replaced before its condition is read.
    const StunErrorCodeRow* row = FindStunErrorCodeRow(value);
    return boost::system::errc::make_error_condition(row != nullptr ? row->condition
                                                                    : boost::system::errc::operation_canceled);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
