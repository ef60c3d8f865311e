#include "Net/Http/HttpClient.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"
#include "Net/Curl/CurlLog.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpHeaderCollector.h"
#include "Net/Http/HttpProxyDiscoverySeam.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/UrlForLog.h"
#include "Utility/Threading/CallersInside.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>

#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

namespace Tavrin {
namespace Net {

using Utility::LogLevel;
using Utility::LogAt;

namespace {

const char* const LogPrefix = "[HttpClient] ";
const Chrono::steady_clock::duration ConnectTimeout = boost::chrono::seconds(30);

class RequestStream
{
public:
    virtual ~RequestStream() = default;
    virtual std::istream& GetStream() = 0;
};

template <typename Stream, typename Source>
class BasicRequestStream : public RequestStream
{
public:
    explicit BasicRequestStream(const Source& source) : m_stream(source, std::ios::in | std::ios::binary) {}
    std::istream& GetStream() override { return m_stream; }

private:
    Stream m_stream;
};

class ResponseStream
{
public:
    virtual ~ResponseStream() = default;
    // False when the bytes could not be kept; the transfer then fails.
    virtual bool Write(const char* data, std::size_t size) = 0;
    virtual std::string GetContent() const = 0;
    virtual std::string GetFilePath() const = 0;
};

class ResponseStringStream : public ResponseStream
{
public:
    bool Write(const char* data, std::size_t size) override
    {
        if (size > HttpClient::MaxTextReplySize - m_content.size())
            return false;
        m_content.append(data, size);
        return true;
    }
    std::string GetContent() const override { return m_content; }
    std::string GetFilePath() const override { return std::string(); }

private:
    std::string m_content;
};

class ResponseFileStream : public ResponseStream
{
public:
    // The file is created, or truncated, now; one that cannot be opened fails the first
    // write.
    explicit ResponseFileStream(const std::string& path)
        : m_path(path), m_stream(boost::filesystem::path(path), std::ios::out | std::ios::binary | std::ios::trunc)
    {
    }
    bool Write(const char* data, std::size_t size) override
    {
        m_stream.write(data, static_cast<std::streamsize>(size));
        return static_cast<bool>(m_stream);
    }
    std::string GetContent() const override { return std::string(); }
    std::string GetFilePath() const override { return m_path; }
    void Close() { m_stream.close(); }

private:
    std::string m_path;
    boost::filesystem::ofstream m_stream;
};

// The body handed to the request's sink as it comes; nothing is kept.
class ResponseSinkStream : public ResponseStream
{
public:
    ResponseSinkStream(const HttpBodySink& sink, Curl::CurlEasy& easy) : m_sink(sink), m_easy(easy) {}
    bool Write(const char* data, std::size_t size) override
    {
        return m_sink(static_cast<std::uint32_t>(m_easy.GetResponseCode()), data, size);
    }
    std::string GetContent() const override { return std::string(); }
    std::string GetFilePath() const override { return std::string(); }

private:
    HttpBodySink m_sink;
    Curl::CurlEasy& m_easy;
};

// A host that libcurl would read differently from the text we were given (user
// information, a port, a path) or that holds no host at all.
bool IsPlainHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (char c : host)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' || c == ':')
            return false;
    }
    return true;
}

// Header values that would put a credential or a session into the log.
bool IsSecretHeader(const std::string& name)
{
    static const char* const secret[] = {"Set-Cookie", "Set-Cookie2", "Cookie", "Authorization",
                                         "Proxy-Authorization", "Authentication-Info", "Proxy-Authentication-Info"};
    const Utility::CaseInsensitiveLess less;
    for (const char* candidate : secret)
    {
        if (!less(name, candidate) && !less(candidate, name))
            return true;
    }
    return false;
}

std::string QuoteForLog(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path)
    {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

std::string HandleText(CURL* handle)
{
    std::ostringstream text;
    text << static_cast<const void*>(handle);
    return text.str();
}

long ConfiguredAtLeastOne(const char* key, long defaultValue)
{
    const long value = Utility::ConfigurationManager::Instance()->InternalGet<long>(key, defaultValue);
    return value < 1 ? 1 : value;
}

void PostFailure(const HttpResponseHandler& handler, const boost::system::error_code& error)
{
    boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(),
                      [handler, error] { handler(error, boost::shared_ptr<HttpResponse>()); });
}

} // namespace

struct HttpClient::ConnectionRecord
{
    ConnectionRecord(const Curl::CurlEasyPtr& easy, const std::string& content, const std::string& contentFilePath,
                     const std::string& responseFilePath, const HttpBodySink& bodySink,
                     const HttpResponseHandler& handler)
        : easy(easy), handler(handler)
    {
        if (!contentFilePath.empty())
            requestStream = boost::make_shared<BasicRequestStream<boost::filesystem::ifstream, boost::filesystem::path>>(
                boost::filesystem::path(contentFilePath));
        else
            requestStream = boost::make_shared<BasicRequestStream<std::istringstream, std::string>>(content);
        if (bodySink)
            responseStream = boost::make_shared<ResponseSinkStream>(bodySink, *easy);
        else if (!responseFilePath.empty())
            responseStream = boost::make_shared<ResponseFileStream>(responseFilePath);
        else
            responseStream = boost::make_shared<ResponseStringStream>();
    }

    ~ConnectionRecord()
    {
        // The transfer stops before the streams its callbacks use go.
        association.reset();
    }

    static std::size_t ReadRequestBody(char* buffer, std::size_t size, std::size_t count, void* user)
    {
        ConnectionRecord* self = static_cast<ConnectionRecord*>(user);
        std::istream& stream = self->requestStream->GetStream();
        stream.read(buffer, static_cast<std::streamsize>(size * count));
        const std::size_t read = static_cast<std::size_t>(stream.gcount());
        if (stream.bad() || (stream.fail() && !stream.eof()))
        {
            self->streamError = boost::system::error_code(boost::system::errc::io_error, boost::system::generic_category());
            return 0;
        }
        return read;
    }

    static std::size_t WriteResponseBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        ConnectionRecord* self = static_cast<ConnectionRecord*>(user);
        const std::size_t length = size * count;
        if (!self->responseStream->Write(data, length))
        {
            self->streamError = boost::system::error_code(boost::system::errc::io_error, boost::system::generic_category());
            return 0;
        }
        return length;
    }

    static std::size_t AddHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
    {
        ConnectionRecord* self = static_cast<ConnectionRecord*>(user);
        self->headers.AddLine(data, size * count);
        return size * count;
    }

    Curl::CurlEasyPtr easy;
    Curl::CurlEasyAsioBackEndAssociationPtr association;
    boost::shared_ptr<RequestStream> requestStream;
    boost::shared_ptr<ResponseStream> responseStream;
    HttpHeaderCollector headers;
    HttpResponseHandler handler;
    boost::system::error_code streamError;
};

// The client's transfers, shared with their completions, which hold it weakly. A
// completion counts as running from the moment it finds its record until it has
// called the request's handler; the close waits for the ones running on other threads.
class HttpClient::Transfers : private boost::noncopyable
{
public:
    Transfers() : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_closed(false) {}

    void Add(const ConnectionRecordPtr& record)
    {
        Threading::ScopedLock lock(m_mutex);
        m_connections[record->easy->GetHandle()] = record;
    }

    // The record (taken from the table, or left in it), with the calling thread counted
    // as inside a completion until it calls Leave; null, and nothing counted, once
    // closed or when the record is gone.
    ConnectionRecordPtr Enter(CURL* key, bool take)
    {
        Threading::ScopedLock lock(m_mutex);
        const std::map<CURL*, ConnectionRecordPtr>::iterator it = m_connections.find(key);
        if (m_closed || it == m_connections.end())
            return ConnectionRecordPtr();
        const ConnectionRecordPtr record = it->second;
        if (take)
            m_connections.erase(it);
        m_inside.Enter();
        return record;
    }

    // A completion's stay inside: left however the completion ends.
    class Stay : private boost::noncopyable
    {
    public:
        Stay(Transfers& transfers, const ConnectionRecordPtr& record) : m_transfers(record ? &transfers : nullptr) {}
        ~Stay()
        {
            if (m_transfers != nullptr)
                m_transfers->Leave();
        }

    private:
        Transfers* const m_transfers;
    };

    void Leave()
    {
        Threading::ScopedLock lock(m_mutex);
        m_inside.Leave();
    }

    void Take(CURL* key)
    {
        Threading::ScopedLock lock(m_mutex);
        m_connections.erase(key);
    }

    // Gives the record its association, unless the client is gone or the record is no
    // longer its: the association then comes back to the caller, to go outside the lock.
    Curl::CurlEasyAsioBackEndAssociationPtr Keep(const ConnectionRecordPtr& record,
                                                 const Curl::CurlEasyAsioBackEndAssociationPtr& association)
    {
        Threading::ScopedLock lock(m_mutex);
        const std::map<CURL*, ConnectionRecordPtr>::const_iterator it = m_connections.find(record->easy->GetHandle());
        if (m_closed || it == m_connections.end() || it->second != record)
            return association;
        record->association = association;
        return Curl::CurlEasyAsioBackEndAssociationPtr();
    }

    Curl::CurlEasyAsioBackEndAssociationPtr TakeAssociation(const ConnectionRecordPtr& record)
    {
        Curl::CurlEasyAsioBackEndAssociationPtr association;
        Threading::ScopedLock lock(m_mutex);
        association.swap(record->association);
        return association;
    }

    // No completion starts after this, and when it returns none is running on
    // another thread (one that destroys the client from inside its handler is not
    // waited for). The records come back to the caller: each stops its transfer as it
    // goes, which waits on the transfer's own lock, never to be taken under ours.
    void Close(std::map<CURL*, ConnectionRecordPtr>& records)
    {
        Threading::ScopedLock lock(m_mutex);
        m_closed = true;
        records.swap(m_connections);
        m_inside.WaitForOthers(m_mutex);
    }

private:
    Utility::HierarchicalMutex m_mutex;
    bool m_closed;
    std::map<CURL*, ConnectionRecordPtr> m_connections;
    // The threads inside a completion.
    Threading::CallersInside m_inside;
};

boost::shared_ptr<HttpClient> HttpClient::Create()
{
    return boost::make_shared<HttpClient>();
}

HttpClient::HttpClient() : m_transfers(boost::make_shared<Transfers>()) {}

HttpClient::~HttpClient()
{
    std::map<CURL*, ConnectionRecordPtr> records;
    m_transfers->Close(records);
}

void HttpClient::AsyncRequestImpl(const HttpRequest& request, const HttpResponseHandler& handler)
{
    const HttpUri& uri = request.GetUri();
    if (!IsPlainHost(uri.GetHost()))
    {
        LogAt{LogLevel::Error}(std::string(LogPrefix) + "Refused a request whose host is not a plain host name");
        PostFailure(handler,
                    boost::system::error_code(boost::system::errc::invalid_argument, boost::system::generic_category()));
        return;
    }

    const Curl::CurlEasyPtr easy = Curl::CurlEasy::Create();
    easy->SetProtocols("http,https");
    const std::string range = request.GetRangeText();
    if (!range.empty())
        easy->SetRange(range);
    easy->SetUrl(uri.ToString());

    const HttpMethod method = request.GetMethod();
    switch (method)
    {
    case HttpMethod::HEAD:
        easy->SetNoBody(1);
        break;
    case HttpMethod::GET:
        easy->SetHttpGet(1);
        break;
    case HttpMethod::POST:
        easy->SetHttpPost(1);
        break;
    case HttpMethod::PUT:
        easy->SetHttpPut(1);
        break;
    case HttpMethod::DELETE:
        easy->SetCustomRequest("DELETE");
        break;
    case HttpMethod::PATCH:
        // A custom method alone would leave libcurl sending a GET without the body.
        easy->SetHttpPost(1);
        easy->SetCustomRequest("PATCH");
        break;
    }

    std::vector<Utility::UriString> headerLines;
    if (!request.GetContentType().empty())
        headerLines.push_back("Content-Type: " + request.GetContentType());
    if (!request.GetAcceptType().empty())
        headerLines.push_back("Accept-Type: " + request.GetAcceptType());

    std::uint64_t contentLength = request.GetContent().size();
    if (!request.GetContentFilePath().empty())
    {
        boost::system::error_code error;
        contentLength = boost::filesystem::file_size(request.GetContentFilePath(), error);
        if (error)
        {
            if (const LogAt log{LogLevel::Error})
                log(error, std::string(LogPrefix) + "Unable to determine size of file " +
                               QuoteForLog(request.GetContentFilePath()));
            PostFailure(handler, error);
            return;
        }
    }
    headerLines.push_back("Content-Length: " + std::to_string(contentLength));
    easy->SetHeaders(headerLines);
    // libcurl must know the length too: without it it would send the body in chunks
    // beside our Content-Length line.
    if (method == HttpMethod::PUT)
        easy->SetInFileSize(static_cast<curl_off_t>(contentLength));
    else if (method == HttpMethod::POST || method == HttpMethod::PATCH)
        easy->SetPostFieldSize(static_cast<curl_off_t>(contentLength));

    if (request.GetCompression())
        easy->EnableCompression();
    Curl::ApplyTlsVerification(*easy);
    // A proxy's CONNECT reply is not the server's reply.
    easy->SetSuppressConnectHeaders(1);

    const ConnectionRecordPtr record = boost::make_shared<ConnectionRecord>(
        easy, request.GetContent(), request.GetContentFilePath(), request.GetResponseFilePath(), request.GetBodySink(),
        handler);
    easy->SetReadFunction(&ConnectionRecord::ReadRequestBody, record.get());
    easy->SetWriteFunction(&ConnectionRecord::WriteResponseBody, record.get());
    easy->SetHeaderFunction(&ConnectionRecord::AddHeaderLine, record.get());

    easy->SetConnectTimeout(ConnectTimeout);
    easy->SetLowSpeedLimit(ConfiguredAtLeastOne("Tavrin.Net.HttpClient.LowSpeedLimit", 1));
    easy->SetLowSpeedTime(boost::chrono::seconds(ConfiguredAtLeastOne("Tavrin.Net.HttpClient.LowSpeedTime", 30)));

    if (const LogAt log = Curl::CurlLog(LogLevel::Info))
    {
        std::string line = std::string(LogPrefix) + "Request(" + HandleText(easy->GetHandle()) +
                           "): " + HttpMethodToString(method) + " " + Utility::UrlForLog(uri.ToString());
        if (HttpMethodHasBody(method))
        {
            if (!request.GetContentType().empty())
                line += " ContentType " + request.GetContentType();
            line += " ContentLength " + std::to_string(contentLength);
        }
        if (!request.GetAcceptType().empty())
            line += " AcceptType " + request.GetAcceptType();
        if (!range.empty())
            line += " Range " + range;
        log(line);
    }

    m_transfers->Add(record);
    if (request.GetDiscoverProxy())
        StartTransferWithProxyDiscovery(m_transfers, record, uri);
    else
    {
        Curl::ApplyDirectConnection(*easy);
        StartTransfer(m_transfers, record);
    }
}

void HttpClient::StartTransfer(const TransfersPtr& transfers, const ConnectionRecordPtr& record)
{
    using boost::placeholders::_1;
    const Curl::TransferHandler completion = boost::bind(&HttpClient::OnTransferComplete,
                                                         boost::weak_ptr<Transfers>(transfers), _1, record->easy->GetHandle());
    Curl::CurlEasyAsioBackEndAssociationPtr unkept;
    try
    {
        // Kept before it starts: the transfer may complete on an I/O thread before
        // Start has returned. The record's association is set and taken under the lock.
        const Curl::CurlEasyAsioBackEndAssociationPtr association =
            boost::make_shared<Curl::CurlEasyAsioBackEndAssociation>(record->easy, false, completion);
        unkept = transfers->Keep(record, association);
        if (!unkept)
            association->Start();
    }
    catch (...)
    {
        // The request never runs: leave no record behind for it.
        transfers->Take(record->easy->GetHandle());
        throw;
    }
}

void HttpClient::StartTransferWithProxyDiscovery(const TransfersPtr& transfers, const ConnectionRecordPtr& record,
                                                 const HttpUri& uri)
{
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    const HttpProxyDiscoveryFunction discovery = HttpProxyDiscoverySeam::Get();
    if (!discovery)
    {
        Curl::ApplyDirectConnection(*record->easy);
        StartTransfer(transfers, record);
        return;
    }
    try
    {
        discovery(uri, boost::bind(&HttpClient::OnProxyDiscovered, boost::weak_ptr<Transfers>(transfers), _1, _2,
                                   record->easy->GetHandle()));
    }
    catch (...)
    {
        transfers->Take(record->easy->GetHandle());
        throw;
    }
}

void HttpClient::OnProxyDiscovered(const boost::weak_ptr<Transfers>& weakTransfers,
                                   const boost::system::error_code& error, const DiscoveredHttpProxy& proxy, CURL* key)
{
    const TransfersPtr transfers = weakTransfers.lock();
    if (!transfers)
        return;
    const ConnectionRecordPtr record = transfers->Enter(key, false);
    const Transfers::Stay stay(*transfers, record);
    if (!record)
        return;
    try
    {
        // A failed lookup still tries the request, directly.
        if (!error && proxy.port != 0)
            Curl::ApplyHttpProxy(*record->easy, proxy.host, proxy.port, proxy.userName, proxy.password);
        else
            Curl::ApplyDirectConnection(*record->easy);
        StartTransfer(transfers, record);
    }
    catch (const std::exception& e)
    {
        // Nothing may leave an I/O handler: the request ends with the error instead.
        LogAt{LogLevel::Error}(e, std::string(LogPrefix) + "Unable to start request");
        transfers->Take(key);
        record->handler(boost::system::error_code(boost::system::errc::io_error, boost::system::generic_category()),
                        boost::shared_ptr<HttpResponse>());
    }
}

void HttpClient::OnTransferComplete(const boost::weak_ptr<Transfers>& weakTransfers, int code, CURL* key)
{
    // Holding the transfers, never the client: the client's last holder may let it go
    // meanwhile, and its destruction then waits for this call to end instead of
    // letting it call a handler later.
    const TransfersPtr transfers = weakTransfers.lock();
    if (!transfers)
        return;
    ConnectionRecordPtr record = transfers->Enter(key, true);
    const Transfers::Stay stay(*transfers, record);
    if (!record)
        return;
    const long status = record->easy->GetResponseCode();
    const std::string contentType = record->easy->GetContentType();
    boost::system::error_code error = code != 0 ? Curl::ErrorCategoryCurl::MakeErrorCode(code) : record->streamError;

    // The association goes first: the transfer is detached and a response file closed,
    // so that its content is complete when the handler runs.
    transfers->TakeAssociation(record).reset();
    if (ResponseFileStream* file = dynamic_cast<ResponseFileStream*>(record->responseStream.get()))
        file->Close();

    boost::shared_ptr<HttpResponse> response;
    if (record->headers.IsComplete() && status != 0)
        response = boost::make_shared<HttpResponse>(static_cast<std::uint32_t>(status), contentType,
                                                    record->responseStream->GetContent(),
                                                    record->responseStream->GetFilePath(), record->headers.GetHeaders());
    if (!response && !error)
        error = boost::system::error_code(boost::system::errc::protocol_error, boost::system::generic_category());

    const LogLevel level = !error && status == 200 ? LogLevel::Info : LogLevel::Error;
    if (const LogAt log = Curl::CurlLog(level))
    {
        std::string line = std::string(LogPrefix) + "Response(" + HandleText(key) + "): ";
        if (response)
        {
            line += "StatusCode " + std::to_string(status) + " " +
                    ErrorCategoryHttpStatus::Instance()->message(static_cast<int>(status));
            for (const HttpHeaderMap::value_type& header : response->GetHeaders())
                line += "\n" + header.first + " : " + (IsSecretHeader(header.first) ? "(hidden)" : header.second);
        }
        if (error)
            log(error, line);
        else
            log(line);
    }

    const HttpResponseHandler handler = record->handler;
    record.reset();
    handler(error, response);
}

} // namespace Net
} // namespace Tavrin
