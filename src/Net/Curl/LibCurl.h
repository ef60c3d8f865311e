#pragma once

#include "Net/Curl/CurlForward.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Net {
namespace Curl {

// libcurl's one-time global initialisation and the maker of raw handles. The
// initialisation runs inside the singleton's first-use guard; libcurl's global
// clean-up is never called, since transfers may still be finishing on I/O threads
// while the process exits.
class LibCurl : public Utility::Singleton<LibCurl, Utility::CreationPolicyNew<LibCurl>,
                                          Utility::LifetimePolicyAtExit<LibCurl>>
{
public:
    ~LibCurl() override;

    // A new easy handle; RuntimeException "curl_easy_init failed" when libcurl has none.
    CURL* EasyInit();
    // A new multi handle; RuntimeException "curl_multi_init failed" when libcurl has none.
    CURLM* MultiInit();

private:
    friend struct Utility::CreationPolicyNew<LibCurl>;
    // Throws the "curl" error of a failed global initialisation; the next Instance()
    // call tries again.
    LibCurl();
};

} // namespace Curl
} // namespace Net
} // namespace Tavrin
