/*
 * Owns one libcurl easy handle and gives it a typed interface: setters store options in it,
 * getters read results back, and failures reach Check, which reports them with the place of the
 * call. The object also keeps what must live as long as the handle uses it, namely the header list
 * and the CA path that the TLS context callback reads through a raw pointer to this object. For a
 * connection that is taken over after the transfer, it holds the captured TLS session and the
 * over-read bytes. Trace output passes through helpers that leave out header values, query strings
 * and bodies.
 */
#include "Net/Curl/CurlEasy.h"

#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Curl/LibCurl.h"
#include "Net/Curl/SharedTrustStore.h"
#include "Utility/Logging/LogAt.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <new>
#include <sstream>

namespace Tavrin {
namespace Net {
namespace Curl {
namespace {

const char* const VerboseCategory = "Tavrin.Library.Net.Curl.Verbose";

void Check(const Core::SourceLocation& location, CURLcode code)
{
    if (code != CURLE_OK)
        ThrowCurlError(location, code);
}

// Macros, so that the source location is that of the setter or getter. curl_easy_setopt is
// variadic and converts nothing, so the value must already have the type the option expects, such
// as 1L and not 1.
#define TAVRIN_CURL_SETOPT(option, value) Check(TAVRIN_SOURCE_LOCATION, curl_easy_setopt(m_handle, option, value))
#define TAVRIN_CURL_GETINFO(item, result) Check(TAVRIN_SOURCE_LOCATION, curl_easy_getinfo(m_handle, item, result))

const char* TraceTypeName(int type)
{
    // Indexed by curl_infotype, so the order must follow that enumeration, from CURLINFO_TEXT at 0
    // to CURLINFO_SSL_DATA_OUT at 6.
    static const char* const names[] = {"text",    "header-in",   "header-out",  "data-in",
                                        "data-out", "ssl-data-in", "ssl-data-out"};
    if (type >= 0 && type < static_cast<int>(sizeof names / sizeof names[0]))
        return names[type];
    return "unknown";
}

// Removes one line end at most: "a\r\n" becomes "a", but "a\n\n" becomes "a\n".
std::string StripLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// "GET /a?secret HTTP/1.1" keeps its method, path and version.
std::string DescribeRequestLine(const std::string& line)
{
    const std::string::size_type query = line.find('?');
    if (query == std::string::npos)
        return line;
    // In "GET /a?secret HTTP/1.1" the "?" is at 6 and the next blank at 13, which gives "GET /a"
    // plus " HTTP/1.1". Without a blank after the "?", everything from there on is dropped.
    const std::string::size_type version = line.find(' ', query);
    return line.substr(0, query) + (version == std::string::npos ? std::string() : line.substr(version));
}

// Every header line as its name alone; a line without ":" (status or request line)
// as itself.
std::string DescribeHeaderBlock(const std::string& block, bool outgoing)
{
    std::string result;
    std::string::size_type start = 0;
    bool first = true;
    while (start < block.size())
    {
        std::string::size_type end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        // The count includes the "\n", which StripLineEnd then removes. For a last line without
        // one, substr stops at the end of the block and start moves past it, which ends the loop.
        const std::string line = StripLineEnd(block.substr(start, end - start + 1));
        start = end + 1;
        if (line.empty())
            continue;
        const std::string::size_type colon = line.find(':');
        std::string described;
        // The target of "CONNECT host:443 HTTP/1.1" contains a colon, so without this exception
        // the line would be cut to "CONNECT host:".
        if (colon != std::string::npos && line.compare(0, 8, "CONNECT ") != 0)
            described = line.substr(0, colon) + ":";
        else
            described = outgoing && first ? DescribeRequestLine(line) : line;
        first = false;
        if (!result.empty())
            result += "\n";
        result += described;
    }
    return result;
}

} // namespace

// The data has no terminating null, so size alone bounds it. Bodies and raw TLS records are
// described by their length only, which keeps their content out of the log.
std::string DescribeTraceChunk(int type, const char* data, std::size_t size)
{
    switch (type)
    {
    case CURLINFO_TEXT:
        return StripLineEnd(std::string(data, size));
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
        return DescribeHeaderBlock(std::string(data, size), type == CURLINFO_HEADER_OUT);
    default:
        return std::to_string(size) + " bytes";
    }
}

// Takes the clock's ticks as nanoseconds and cuts off the rest: 1999999 gives 1. Less than a
// millisecond gives 0, which libcurl reads as its default for the connect timeout and as no limit
// for the whole transfer.
long DurationToMilliseconds(const Chrono::steady_clock::duration& duration)
{
    return static_cast<long>(duration.count() / 1000000);
}

// Cuts off as well: 1.9 seconds give 1. Below one second the result is 0, which turns libcurl's
// low-speed check off.
long DurationToSeconds(const Chrono::steady_clock::duration& duration)
{
    return static_cast<long>(duration.count() / 1000000000);
}

CurlEasyPtr CurlEasy::Create()
{
    return boost::make_shared<CurlEasy>(LibCurl::Instance()->EasyInit());
}

// Takes ownership of the handle at once. The destructor does not run for a constructor that
// throws, hence the cleanup in the catch block.
CurlEasy::CurlEasy(CURL* handle) : m_headers(nullptr), m_handle(handle)
{
    try
    {
        // Keeps libcurl from using signals for its timeouts, which does not go with several
        // threads.
        TAVRIN_CURL_SETOPT(CURLOPT_NOSIGNAL, 1L);
        // Looked up once per handle: enabling the category later does not make an existing handle
        // verbose.
        if (Utility::LogAt{VerboseCategory, Utility::LogLevel::Debug})
        {
            TAVRIN_CURL_SETOPT(CURLOPT_DEBUGFUNCTION, &CurlEasy::DebugFunction);
            TAVRIN_CURL_SETOPT(CURLOPT_VERBOSE, 1L);
        }
    }
    catch (...)
    {
        curl_easy_cleanup(m_handle);
        throw;
    }
}

CurlEasy::~CurlEasy()
{
    // The handle goes first because it refers to the header list until then.
    curl_easy_cleanup(m_handle);
    if (m_headers != nullptr)
        curl_slist_free_all(m_headers);
}

void CurlEasy::SetProtocols(const char* protocols)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PROTOCOLS_STR, protocols);
}

// libcurl copies string options, so the argument need not outlive the call; this holds for the
// other text setters here too. The header list is the exception and is kept in m_headers.
void CurlEasy::SetUrl(const Utility::UriString& url)
{
    TAVRIN_CURL_SETOPT(CURLOPT_URL, url.c_str());
}

void CurlEasy::SetRange(const std::string& range)
{
    TAVRIN_CURL_SETOPT(CURLOPT_RANGE, range.c_str());
}

void CurlEasy::SetProxy(const Utility::UriString& proxy)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PROXY, proxy.c_str());
}

void CurlEasy::SetProxyPort(long port)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PROXYPORT, port);
}

void CurlEasy::SetProxyUserName(const Utility::Utf8String& userName)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PROXYUSERNAME, userName.c_str());
}

void CurlEasy::SetProxyPassword(const Utility::Utf8String& password)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PROXYPASSWORD, password.c_str());
}

void CurlEasy::SetHttpProxyTunnel(long tunnel)
{
    TAVRIN_CURL_SETOPT(CURLOPT_HTTPPROXYTUNNEL, tunnel);
}

void CurlEasy::SetNoProxy(const std::string& hosts)
{
    TAVRIN_CURL_SETOPT(CURLOPT_NOPROXY, hosts.c_str());
}

void CurlEasy::SetSuppressConnectHeaders(long suppress)
{
    TAVRIN_CURL_SETOPT(CURLOPT_SUPPRESS_CONNECT_HEADERS, suppress);
}

void CurlEasy::SetHeaders(const std::vector<Utility::UriString>& lines)
{
    // The handle must never point at a freed list, also when an append fails.
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (m_headers != nullptr)
        curl_slist_free_all(m_headers);
    m_headers = nullptr;
    curl_slist* list = nullptr;
    for (const Utility::UriString& line : lines)
    {
        // On failure curl_slist_append returns null and leaves the old list as it was, so the
        // result is kept apart until checked; assigning it straight to list would lose the lines
        // already added.
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr)
        {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = longer;
    }
    // Stored before the option is set, so that the list has an owner even if that throws. With no
    // lines it is null, which leaves the handle without custom headers.
    m_headers = list;
    TAVRIN_CURL_SETOPT(CURLOPT_HTTPHEADER, m_headers);
}

void CurlEasy::EnableCompression()
{
    TAVRIN_CURL_SETOPT(CURLOPT_ACCEPT_ENCODING, "");
}

void CurlEasy::SetConnectTimeout(const Chrono::steady_clock::duration& timeout)
{
    TAVRIN_CURL_SETOPT(CURLOPT_CONNECTTIMEOUT_MS, DurationToMilliseconds(timeout));
}

void CurlEasy::SetTimeout(const Chrono::steady_clock::duration& timeout)
{
    TAVRIN_CURL_SETOPT(CURLOPT_TIMEOUT_MS, DurationToMilliseconds(timeout));
}

void CurlEasy::SetLowSpeedLimit(long bytesPerSecond)
{
    TAVRIN_CURL_SETOPT(CURLOPT_LOW_SPEED_LIMIT, bytesPerSecond);
}

void CurlEasy::SetLowSpeedTime(const Chrono::steady_clock::duration& time)
{
    TAVRIN_CURL_SETOPT(CURLOPT_LOW_SPEED_TIME, DurationToSeconds(time));
}

void CurlEasy::SetSslVersion(long version)
{
    TAVRIN_CURL_SETOPT(CURLOPT_SSLVERSION, version);
}

void CurlEasy::SetSslCipherList(const char* ciphers)
{
    TAVRIN_CURL_SETOPT(CURLOPT_SSL_CIPHER_LIST, ciphers);
}

void CurlEasy::SetSslVerifyPeer(long verify)
{
    TAVRIN_CURL_SETOPT(CURLOPT_SSL_VERIFYPEER, verify);
}

void CurlEasy::SetSslVerifyHost(long verify)
{
    TAVRIN_CURL_SETOPT(CURLOPT_SSL_VERIFYHOST, verify);
}

// Only remembers the path and installs the callback. A file that cannot be used shows up later as
// a failed transfer, not as an exception here. There is room for one path: a second call replaces
// the first.
void CurlEasy::AddTrustedCaFile(const std::string& path)
{
    m_extraCaFile = path;
    ShareTrustStore();
}

void CurlEasy::ShareTrustStore()
{
    TAVRIN_CURL_SETOPT(CURLOPT_SSL_CTX_FUNCTION, &CurlEasy::SslContextFunction);
    // The handle keeps a raw pointer to this object, which holds because the destructor cleans the
    // handle up.
    TAVRIN_CURL_SETOPT(CURLOPT_SSL_CTX_DATA, this);
}

CURLcode CurlEasy::SslContextFunction(CURL*, void* sslContext, void* user)
{
    // libcurl has loaded the system's trust store into the context by now; the extra
    // CA joins it rather than replacing it.
    const CurlEasy* self = static_cast<const CurlEasy*>(user);
    // The qualification is needed: the member function of the same name hides the free one.
    // Failure is returned as a code because the caller is libcurl, which then fails the
    // connection.
    return Curl::ShareTrustStore(static_cast<SSL_CTX*>(sslContext), self->m_extraCaFile,
                                 std::chrono::steady_clock::now())
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

// libcurl stores data as it is, so the caller must keep it valid for as long as the transfer may
// call back. The same goes for the other callback setters.
void CurlEasy::SetHeaderFunction(DataCallback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_HEADERFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_HEADERDATA, data);
}

void CurlEasy::SetReadFunction(DataCallback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_READFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_READDATA, data);
}

void CurlEasy::SetWriteFunction(DataCallback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_WRITEFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_WRITEDATA, data);
}

void CurlEasy::SetOpenSocketFunction(curl_opensocket_callback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_OPENSOCKETFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_OPENSOCKETDATA, data);
}

// CurlAsioBackEnd passes the easy handle itself as data and looks its bridge up on each call, so a
// request that comes after detaching finds no entry instead of a stale pointer.
void CurlEasy::SetCloseSocketFunction(curl_closesocket_callback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_CLOSESOCKETFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_CLOSESOCKETDATA, data);
}

void CurlEasy::SetHttpGet(long get)
{
    TAVRIN_CURL_SETOPT(CURLOPT_HTTPGET, get);
}

void CurlEasy::SetHttpPost(long post)
{
    TAVRIN_CURL_SETOPT(CURLOPT_POST, post);
}

// The size of a POST body; an upload made with SetHttpPut takes its size from SetInFileSize
// instead. Both use curl_off_t, since long has only 32 bits on some platforms.
void CurlEasy::SetPostFieldSize(curl_off_t size)
{
    TAVRIN_CURL_SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, size);
}

void CurlEasy::SetHttpPut(long put)
{
    TAVRIN_CURL_SETOPT(CURLOPT_UPLOAD, put);
}

void CurlEasy::SetInFileSize(curl_off_t size)
{
    TAVRIN_CURL_SETOPT(CURLOPT_INFILESIZE_LARGE, size);
}

// Replaces only the method word in the request; how libcurl handles the body still depends on the
// get, post, upload and no-body options.
void CurlEasy::SetCustomRequest(const Utility::UriString& method)
{
    TAVRIN_CURL_SETOPT(CURLOPT_CUSTOMREQUEST, method.c_str());
}

void CurlEasy::SetNoBody(long noBody)
{
    TAVRIN_CURL_SETOPT(CURLOPT_NOBODY, noBody);
}

void CurlEasy::SetHttpVersion(long version)
{
    TAVRIN_CURL_SETOPT(CURLOPT_HTTP_VERSION, version);
}

void CurlEasy::SetConnectOnly(long connectOnly)
{
    TAVRIN_CURL_SETOPT(CURLOPT_CONNECT_ONLY, connectOnly);
}

std::string CurlEasy::GetContentType()
{
    char* type = nullptr;
    TAVRIN_CURL_GETINFO(CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the handle, so it is copied. It is null when the reply had no
    // Content-Type, which callers see as an empty string.
    return type != nullptr ? std::string(type) : std::string();
}

// Gives 0 as long as no reply has been received.
long CurlEasy::GetResponseCode()
{
    long code = 0;
    TAVRIN_CURL_GETINFO(CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// CURL_SOCKET_BAD means that libcurl holds no open connection for this handle; CurlChannel checks
// for it.
curl_socket_t CurlEasy::GetFirstSocket() const
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    TAVRIN_CURL_GETINFO(CURLINFO_ACTIVESOCKET, &socket);
    return socket;
}

void CurlEasy::SetPrereqFunction(curl_prereq_callback callback, void* data)
{
    TAVRIN_CURL_SETOPT(CURLOPT_PREREQFUNCTION, callback);
    TAVRIN_CURL_SETOPT(CURLOPT_PREREQDATA, data);
}

void CurlEasy::CaptureSslHandle()
{
    // The old capture is dropped first, or GetFirstSslHandle would just return it again. The flag
    // is set last, so if the query throws, later calls ask libcurl anew.
    m_capturedSsl = nullptr;
    m_sslCaptured = false;
    m_capturedSsl = GetFirstSslHandle();
    m_sslCaptured = true;
}

void CurlEasy::SetOverreadData(const std::string& bytes)
{
    m_overread = bytes;
}

void* CurlEasy::GetFirstSslHandle() const
{
    // A separate flag, because a captured null is an answer too: the connection had no OpenSSL
    // session.
    if (m_sslCaptured)
        return m_capturedSsl;
    curl_tlssessioninfo* info = nullptr;
    TAVRIN_CURL_GETINFO(CURLINFO_TLS_SSL_PTR, &info);
    if (info == nullptr || info->backend != CURLSSLBACKEND_OPENSSL)
        return nullptr;
    // For the OpenSSL back end this is the SSL object of the connection. It still belongs to
    // libcurl, so the caller must not free it.
    return info->internals;
}

// Points into m_overread and is valid until the next SetOverreadData or the end of this object.
// The cast only serves the return type; CurlChannel just copies from it.
void* CurlEasy::GetOverreadDataPointer() const
{
    return m_overread.empty() ? nullptr : const_cast<char*>(m_overread.data());
}

long CurlEasy::GetOverreadDataLength() const
{
    return static_cast<long>(m_overread.size());
}

int CurlEasy::DebugFunction(CURL* handle, curl_infotype type, char* data, std::size_t size, void*)
{
    // Checked again for each chunk, since logging may have been turned off after the handle was
    // made verbose; this also saves building the text. libcurl expects 0 in either case.
    const Utility::LogAt log{Utility::LogLevel::Debug};
    if (!log)
        return 0;
    std::ostringstream line;
    line << "[CURL " << static_cast<const void*>(handle) << " " << TraceTypeName(type) << "] "
         << DescribeTraceChunk(type, data, size);
    log(line.str());
    return 0;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
