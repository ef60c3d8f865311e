/*
 * Does for CURLMcode what the "curl" category does for CURLcode. The two need separate categories
 * because their numbers overlap: 1 is CURLM_BAD_HANDLE here but CURLE_UNSUPPORTED_PROTOCOL there.
 */
#include "Net/Curl/ErrorCategoryCurlm.h"

#include "Utility/Exceptions/TracedException.h"

#include <curl/curl.h>

namespace Tavrin {
namespace Net {
namespace Curl {

ErrorCategoryCurlm::~ErrorCategoryCurlm() = default;

const char* ErrorCategoryCurlm::name() const noexcept
{
    return "curlm";
}

std::string ErrorCategoryCurlm::message(int value) const
{
    return curl_multi_strerror(static_cast<CURLMcode>(value));
}

boost::system::error_condition ErrorCategoryCurlm::default_error_condition(int value) const noexcept
{
    if (value == 0)
        return boost::system::error_condition(0, boost::system::generic_category());
    return boost::system::error_condition(value, *this);
}

boost::system::error_code ErrorCategoryCurlm::MakeErrorCode(int code)
{
    // The error code keeps a pointer to the category, not a copy, so it relies on the singleton
    // staying alive.
    return boost::system::error_code(code, *Instance());
}

void ThrowCurlMultiError(const Core::SourceLocation& location, int code)
{
    Utility::ThrowRuntimeException(location, ErrorCategoryCurlm::MakeErrorCode(code));
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
