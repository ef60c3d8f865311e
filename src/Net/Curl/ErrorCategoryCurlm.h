#pragma once

#include "Utility/Exceptions/SourceLocation.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {

// libcurl's multi-interface results (CURLMcode) as error codes in the category "curlm".
class ErrorCategoryCurlm
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryCurlm, Utility::CreationPolicyNew<ErrorCategoryCurlm>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryCurlm>>
{
public:
    ~ErrorCategoryCurlm() override;

    const char* name() const noexcept override;
    // curl_multi_strerror's text.
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    // The value is a CURLMcode.
    static boost::system::error_code MakeErrorCode(int code);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryCurlm>;
    ErrorCategoryCurlm() = default;
};

// Throws RuntimeException at the location with the CURLMcode attached as TagErrorCode.
[[noreturn]] void ThrowCurlMultiError(const Core::SourceLocation& location, int code);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
