#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The category "stun_error": texts and generic conditions from the StunErrorCode
// table; "unknown error" and operation_canceled for a value outside it.
class ErrorCategoryStunError
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryStunError, Utility::CreationPolicyNew<ErrorCategoryStunError>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryStunError>>
{
public:
    ~ErrorCategoryStunError() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryStunError>;
    ErrorCategoryStunError() = default;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
