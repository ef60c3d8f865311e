/*
 * Sets the TLS checks and the proxy route on an easy handle. These are options only, so they must
 * be applied before the transfer starts.
 */
#include "Net/Curl/CurlTransferSecurity.h"

#include "Net/Curl/CurlEasy.h"
#include "Utility/Configuration/ConfigurationManager.h"

namespace Tavrin {
namespace Net {
namespace Curl {

const char* const ExtraCaFileKey = "Tavrin.Library.Net.Tls.ExtraCaFile";

void ApplyTlsVerification(CurlEasy& easy)
{
    easy.SetSslVerifyPeer(1);
    // 2 makes libcurl require that the certificate names the host being contacted; verifying the
    // peer alone would accept a valid certificate of another host.
    easy.SetSslVerifyHost(2);
    // With this libcurl the value is a floor: TLS 1.3 stays allowed.
    easy.SetSslVersion(CURL_SSLVERSION_TLSv1_2);
    easy.ShareTrustStore();
    const std::string caFile = Utility::ConfigurationManager::Instance()->InternalGet<std::string>(ExtraCaFileKey, "");
    if (!caFile.empty())
        easy.AddTrustedCaFile(caFile);
}

void ApplyDirectConnection(CurlEasy& easy)
{
    easy.SetProxy("");
}

void ApplyHttpProxy(CurlEasy& easy, const Utility::UriString& host, std::uint32_t port,
                    const Utility::Utf8String& userName, const Utility::Utf8String& password)
{
    easy.SetProxy(host);
    easy.SetProxyPort(static_cast<long>(port));
    easy.SetNoProxy("");
    // Without a user name the password is ignored, even when one is given.
    if (!userName.empty())
    {
        easy.SetProxyUserName(userName);
        easy.SetProxyPassword(password);
    }
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
