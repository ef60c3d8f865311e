/*
 * Initialises libcurl once and makes raw handles, turning libcurl's null results into exceptions,
 * so callers need no null check.
 */
#include "Net/Curl/LibCurl.h"

#include "Net/Curl/ErrorCategoryCurl.h"
#include "Utility/Exceptions/TracedException.h"

#include <curl/curl.h>

namespace Tavrin {
namespace Net {
namespace Curl {

LibCurl::LibCurl()
{
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
        ThrowCurlError(TAVRIN_SOURCE_LOCATION, code);
}

LibCurl::~LibCurl() = default;

CURL* LibCurl::EasyInit()
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "curl_easy_init failed");
    return handle;
}

CURLM* LibCurl::MultiInit()
{
    // The caller owns the handle and must pass it to curl_multi_cleanup, as CurlMulti's destructor
    // does.
    CURLM* handle = curl_multi_init();
    if (handle == nullptr)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "curl_multi_init failed");
    return handle;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
