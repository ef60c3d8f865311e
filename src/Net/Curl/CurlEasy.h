#pragma once

// Included by the files that configure transfers (the HTTP client, the WebSocket
// connector): it brings curl/curl.h with it, so interfaces name CurlEasy through
// Net/Curl/CurlForward.h instead.

#include "IO/Chrono.h"
#include "Net/Curl/CurlForward.h"
#include "Utility/Text/StringTypes.h"

#include <curl/curl.h>

#include <boost/noncopyable.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Curl {

// The owner of one libcurl easy handle, with one typed operation per option or info
// item the system uses. Every libcurl failure is thrown as RuntimeException carrying
// the "curl" error code and the operation's source location. One thread at a time.
class CurlEasy : private boost::noncopyable
{
public:
    typedef std::size_t (*DataCallback)(char* data, std::size_t size, std::size_t count, void* user);

    static CurlEasyPtr Create();

    // Takes ownership. Sets CURLOPT_NOSIGNAL, and installs libcurl's trace into the log
    // when the category "Tavrin.Library.Net.Curl.Verbose" is enabled at Debug now.
    explicit CurlEasy(CURL* handle);
    // curl_easy_cleanup first, then the header list is freed.
    ~CurlEasy();

    CURL* GetHandle() const { return m_handle; }

    // CURLOPT_PROTOCOLS_STR, a comma-separated list of scheme names such as "http,https"
    // (this libcurl has dropped the bit mask form).
    void SetProtocols(const char* protocols);
    void SetUrl(const Utility::UriString& url);
    void SetRange(const std::string& range);
    // An empty text means a direct connection, whatever the proxy environment says.
    void SetProxy(const Utility::UriString& proxy);
    void SetProxyPort(long port);
    void SetProxyUserName(const Utility::Utf8String& userName);
    void SetProxyPassword(const Utility::Utf8String& password);
    void SetHttpProxyTunnel(long tunnel);
    // CURLOPT_NOPROXY; an empty text makes libcurl ignore the no_proxy environment.
    void SetNoProxy(const std::string& hosts);
    // Keeps a proxy's CONNECT reply out of the header callback.
    void SetSuppressConnectHeaders(long suppress);
    // One header line each, in order; an empty list removes every custom header. The
    // list is owned here, since the handle refers to it until it goes.
    void SetHeaders(const std::vector<Utility::UriString>& lines);
    // Offers every encoding libcurl can decode; replies are decoded before the body sink.
    void EnableCompression();
    void SetConnectTimeout(const Chrono::steady_clock::duration& timeout);
    void SetTimeout(const Chrono::steady_clock::duration& timeout);
    void SetLowSpeedLimit(long bytesPerSecond);
    void SetLowSpeedTime(const Chrono::steady_clock::duration& time);
    // CURL_SSLVERSION_TLSv1_2 asks for TLS 1.2 or later (1.3 included).
    void SetSslVersion(long version);
    void SetSslCipherList(const char* ciphers);
    void SetSslVerifyPeer(long verify);
    void SetSslVerifyHost(long verify);
    // Trust this CA file in addition to the system's trust store, which stays in use
    // (and shares the trust store, as ShareTrustStore). The file is read again at a
    // TLS handshake once it has changed; one that cannot be read fails the transfer
    // with CURLE_SSL_CACERT_BADFILE.
    void AddTrustedCaFile(const std::string& path);
    // The TLS contexts of this handle take the process's shared trust store
    // (SharedTrustStore.h) instead of each keeping its own copy for its lifetime.
    void ShareTrustStore();
    void SetHeaderFunction(DataCallback callback, void* data);
    void SetReadFunction(DataCallback callback, void* data);
    void SetWriteFunction(DataCallback callback, void* data);
    void SetOpenSocketFunction(curl_opensocket_callback callback, void* data);
    void SetCloseSocketFunction(curl_closesocket_callback callback, void* data);
    void SetHttpGet(long get);
    void SetHttpPost(long post);
    // The request body's length for POST-like requests (CURLOPT_POSTFIELDSIZE_LARGE).
    void SetPostFieldSize(curl_off_t size);
    // PUT: CURLOPT_UPLOAD, which replaced CURLOPT_PUT.
    void SetHttpPut(long put);
    // The upload's length (CURLOPT_INFILESIZE_LARGE); without it libcurl sends chunks.
    void SetInFileSize(curl_off_t size);
    void SetCustomRequest(const Utility::UriString& method);
    void SetNoBody(long noBody);
    void SetHttpVersion(long version);
    void SetConnectOnly(long connectOnly);
    // CURLOPT_PREREQFUNCTION: called once the connection (and its TLS session) is up,
    // before libcurl would send a request.
    void SetPrereqFunction(curl_prereq_callback callback, void* data);
    // Keeps the connection's SSL* while libcurl still answers for it (inside the prereq
    // callback): once a connect-only transfer is done, libcurl detaches the connection
    // from the handle and no longer reports its TLS session.
    void CaptureSslHandle();
    // The bytes a reader of the adopted connection took past the upgrade reply; the
    // over-read getters answer them from now on.
    void SetOverreadData(const std::string& bytes);

    // Empty when the reply had no content type.
    std::string GetContentType();
    long GetResponseCode();
    // The socket of the transfer's connection (CURLINFO_ACTIVESOCKET: this libcurl
    // has no first-socket item), or CURL_SOCKET_BAD.
    curl_socket_t GetFirstSocket() const;
    // The connection's OpenSSL SSL*, or null (CURLINFO_TLS_SSL_PTR); after
    // CaptureSslHandle, the captured one.
    void* GetFirstSslHandle() const;
    // Bytes read past the response: this libcurl reads a reply's header without
    // reading ahead, so these answer what SetOverreadData stored, else null and 0.
    void* GetOverreadDataPointer() const;
    long GetOverreadDataLength() const;

private:
    static CURLcode SslContextFunction(CURL* handle, void* sslContext, void* user);
    static int DebugFunction(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user);

    curl_slist* m_headers;
    std::string m_extraCaFile;
    std::string m_overread;
    void* m_capturedSsl = nullptr;
    bool m_sslCaptured = false;
    CURL* m_handle;
};

// The milliseconds and seconds that CurlEasy passes to libcurl: quotients truncated
// toward zero.
long DurationToMilliseconds(const Chrono::steady_clock::duration& duration);
long DurationToSeconds(const Chrono::steady_clock::duration& duration);

// What libcurl's trace may show of one chunk: header names without values, the
// request line without its query, and body and TLS chunks as their length, so that
// credentials, cookies and bodies never reach the log. type is the curl_infotype.
std::string DescribeTraceChunk(int type, const char* data, std::size_t size);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
