#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {

// WebSocket close codes as error codes in the category "web_socket_status". No code
// counts as success here: the channel makes codes only for the closes it reports as
// failures, and a peer's close code 0 tests as success only because every value 0 does.
class ErrorCategoryWebSocketStatus
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryWebSocketStatus,
                                Utility::CreationPolicyNew<ErrorCategoryWebSocketStatus>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryWebSocketStatus>>
{
public:
    ~ErrorCategoryWebSocketStatus() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    static boost::system::error_code MakeErrorCode(int code);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryWebSocketStatus>;
    ErrorCategoryWebSocketStatus() = default;
};

} // namespace Net
} // namespace Tavrin
