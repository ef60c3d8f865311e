/*
 * Gives CURLcode values a Boost error category, so that transfer failures travel as ordinary error
 * codes; ThrowCurlError wraps one in an exception.
 */
#include "Net/Curl/ErrorCategoryCurl.h"

#include "Utility/Exceptions/TracedException.h"

#include <curl/curl.h>

namespace Tavrin {
namespace Net {
namespace Curl {

ErrorCategoryCurl::~ErrorCategoryCurl() = default;

const char* ErrorCategoryCurl::name() const noexcept
{
    return "curl";
}

std::string ErrorCategoryCurl::message(int value) const
{
    return curl_easy_strerror(static_cast<CURLcode>(value));
}

boost::system::error_condition ErrorCategoryCurl::default_error_condition(int value) const noexcept
{
    // Conditions compare by category as well as value, so a 0 left in this category would not
    // equal the generic success condition.
    if (value == 0)
        return boost::system::error_condition(0, boost::system::generic_category());
    return boost::system::error_condition(value, *this);
}

boost::system::error_code ErrorCategoryCurl::MakeErrorCode(int code)
{
    return boost::system::error_code(code, *Instance());
}

void ThrowCurlError(const Core::SourceLocation& location, int code)
{
    Utility::ThrowRuntimeException(location, ErrorCategoryCurl::MakeErrorCode(code));
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
