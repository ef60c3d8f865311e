#pragma once

#include "Utility/Exceptions/SourceLocation.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {

// libcurl's transfer results (CURLcode) as error codes in the category "curl"; the
// HTTP client and the WebSocket connector report failed transfers with these.
class ErrorCategoryCurl
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryCurl, Utility::CreationPolicyNew<ErrorCategoryCurl>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryCurl>>
{
public:
    ~ErrorCategoryCurl() override;

    const char* name() const noexcept override;
    // curl_easy_strerror's text.
    std::string message(int value) const override;
    // 0 is generic success; any other value stays in this category.
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    // The value is a CURLcode; an int here keeps curl.h out of this header.
    static boost::system::error_code MakeErrorCode(int code);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryCurl>;
    ErrorCategoryCurl() = default;
};

// Throws RuntimeException at the location with the CURLcode attached as TagErrorCode.
[[noreturn]] void ThrowCurlError(const Core::SourceLocation& location, int code);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
