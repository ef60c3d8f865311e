#pragma once

#include "Net/Curl/CurlForward.h"
#include "Utility/Text/StringTypes.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Curl {

// The configuration key that names a CA file trusted in addition to the system's
// trust store, for every HTTPS transfer and every wss connection (default: none).
extern const char* const ExtraCaFileKey;

// Verification of the server's certificate and host name against the system's trust
// store and the extra CA file, TLS 1.2 or later. Nothing turns verification off.
void ApplyTlsVerification(CurlEasy& easy);

// A direct connection: libcurl's own reading of the proxy environment variables must
// not apply behind the caller's back.
void ApplyDirectConnection(CurlEasy& easy);

// Through the HTTP proxy at host:port, with Basic credentials when a user name is
// given; no_proxy from the environment does not apply either.
void ApplyHttpProxy(CurlEasy& easy, const Utility::UriString& host, std::uint32_t port,
                    const Utility::Utf8String& userName, const Utility::Utf8String& password);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
