#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {

// HTTP status codes as error codes in the category "http_status", so that a refused
// upgrade or an unexpected reply travels through the same completion paths as a
// socket error and reaches the logs with a readable text.
class ErrorCategoryHttpStatus
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryHttpStatus, Utility::CreationPolicyNew<ErrorCategoryHttpStatus>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryHttpStatus>>
{
public:
    ~ErrorCategoryHttpStatus() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    // Success (value 0) for 200 alone; any other status, 1xx, 201 to 206 and 3xx
    // included, is an error code of that value.
    static boost::system::error_code MakeErrorCode(int status);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryHttpStatus>;
    ErrorCategoryHttpStatus() = default;
};

} // namespace Net
} // namespace Tavrin
