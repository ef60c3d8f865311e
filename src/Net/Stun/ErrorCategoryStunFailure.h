#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The category "stun_failure": texts and generic conditions from the StunFailureCode
// table; "unknown error" and operation_canceled for a value outside it.
class ErrorCategoryStunFailure
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryStunFailure, Utility::CreationPolicyNew<ErrorCategoryStunFailure>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryStunFailure>>
{
public:
    ~ErrorCategoryStunFailure() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryStunFailure>;
    ErrorCategoryStunFailure() = default;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
