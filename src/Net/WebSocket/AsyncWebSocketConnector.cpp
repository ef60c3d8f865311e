#include "Net/WebSocket/AsyncWebSocketConnector.h"

#include "IO/ManagedTimer.h"
#include "Net/Curl/CurlChannel.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"
#include "Net/Curl/CurlLog.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Proxy/HttpProxyDiscoverer.h"
#include "Net/WebSocket/WebSocketChannel.h"
#include "Net/WebSocket/WebSocketUpgradeReply.h"
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Text/Base64.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <openssl/ssl.h>

#include <cerrno>

namespace Tavrin {
namespace Net {

using boost::placeholders::_1;
using boost::placeholders::_2;
using Utility::LogLevel;
using Utility::LogAt;

namespace {

const char* const WebSocketAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A reply's header block larger than this is refused rather than kept growing.
constexpr std::size_t MaxReplyHeaderBytes = 64 * 1024;
constexpr std::size_t ReplyReadSize = 4096;

boost::system::error_code GenericError(int code)
{
    return boost::system::error_code(code, boost::system::generic_category());
}

bool IsSafeHeaderLine(const std::string& line)
{
    return line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string HostAndPort(const WebSocketUri& uri)
{
    const std::string host =
        uri.GetHost().find(':') != std::string::npos ? "[" + uri.GetHost() + "]" : uri.GetHost();
    const std::uint32_t defaultPort = uri.IsSecure() ? 443 : 80;
    return uri.GetPort() == defaultPort ? host : host + ":" + std::to_string(uri.GetPort());
}

std::size_t DiscardData(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

int CaptureTlsSession(void* user, char*, char*, int, int)
{
    // Only here does libcurl still answer for the connection's TLS session.
    static_cast<Curl::CurlEasy*>(user)->CaptureSslHandle();
    return CURL_PREREQFUNC_OK;
}

// With HTTP/1.1 forced, ALPN offers nothing else; a server that picked another
// protocol would not speak HTTP/1.1 on this connection.
bool AlpnAllowsHttp11(void* session)
{
    if (session == nullptr)
        return true;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<SSL*>(session), &protocol, &length);
    return length == 0 || std::string(reinterpret_cast<const char*>(protocol), length) == "http/1.1";
}

} // namespace

const Chrono::steady_clock::duration AsyncWebSocketConnector::HandshakeTimeout = boost::chrono::seconds(30);

struct AsyncWebSocketConnector::ConnectionRecord
{
    ConnectionRecord(const Curl::CurlEasyPtr& easy, const std::string& expectedAccept, const ConnectHandler& handler)
        : easy(easy), reply(expectedAccept), handler(handler)
    {
    }

    Curl::CurlEasyPtr easy;
    // Stored before the transfer starts: its completion can run on another I/O
    // thread before Start has returned.
    Curl::CurlEasyAsioBackEndAssociationPtr association;
    Curl::CurlChannelPtr channel;
    boost::shared_ptr<IO::ManagedTimer> timer;
    WebSocketUpgradeReply reply;
    ConnectHandler handler;
    std::string request;
    std::string received;
    std::vector<char> readBuffer;
};

boost::shared_ptr<AsyncWebSocketConnector> AsyncWebSocketConnector::Create(IO::io_service& ioService)
{
    return Create(ioService, boost::shared_ptr<IHttpProxyDiscoverer>());
}

boost::shared_ptr<AsyncWebSocketConnector> AsyncWebSocketConnector::Create(
    IO::io_service& ioService, const boost::shared_ptr<IHttpProxyDiscoverer>& discoverer)
{
    const WebSocketChannel::PingSettings ping = WebSocketChannel::ReadPingSettings();
    return boost::shared_ptr<AsyncWebSocketConnector>(
        new AsyncWebSocketConnector(ioService, discoverer, ping.interval, ping.timeout));
}

AsyncWebSocketConnector::AsyncWebSocketConnector(IO::io_service& ioService,
                                                 const boost::shared_ptr<IHttpProxyDiscoverer>& discoverer,
                                                 const Chrono::steady_clock::duration& pingInterval,
                                                 const Chrono::steady_clock::duration& pingTimeout)
    : m_ioService(ioService)
    , m_discoverer(discoverer)
    , m_recordsMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_logPrefix(Utility::MakeObjectLogPrefix("WebSocketConnector"))
    , m_lastKey(0)
    , m_pingInterval(pingInterval)
    , m_pingTimeout(pingTimeout)
{
}

AsyncWebSocketConnector::~AsyncWebSocketConnector()
{
    std::map<ConnectKey, ConnectionRecordPtr> records;
    {
        Threading::ScopedLock lock(m_recordsMutex);
        records.swap(m_records);
    }
    for (const std::pair<const ConnectKey, ConnectionRecordPtr>& entry : records)
    {
        if (entry.second->timer)
            IO::CancelTimerQuietly(*entry.second->timer);
        // Its pending read or write holds the connection until it completes.
        if (entry.second->channel)
            entry.second->channel->abort();
    }
}

IO::io_service& AsyncWebSocketConnector::GetIOServiceImpl()
{
    return m_ioService;
}

std::string AsyncWebSocketConnector::MakeRequest(const WebSocketUri& uri, const std::string& key,
                                                 const std::vector<Utility::UriString>& extraHeaderLines)
{
    std::string request = "GET " + uri.GetPathAndQuery() + " HTTP/1.1\r\nHost: " + HostAndPort(uri) +
                          "\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n";
    for (const Utility::UriString& line : extraHeaderLines)
        request += line + "\r\n";
    return request + "\r\n";
}

void AsyncWebSocketConnector::AsyncConnectImpl(const WebSocketUri& uri, bool discoverProxy,
                                               const WebSocketRequestHeaderLines& extraHeaderLines,
                                               const ConnectHandler& handler)
{
    const boost::shared_ptr<AsyncWebSocketConnector> self = shared_from_this();
    std::vector<Utility::UriString> extraLines;
    for (const Utility::UriString& line : extraHeaderLines)
    {
        // A line break would let the caller's text start a header (or a request) of
        // its own.
        if (!IsSafeHeaderLine(line))
        {
            boost::asio::post(m_ioService, boost::bind(handler, GenericError(EINVAL), WebSocketResponseHeaderLines(),
                                                       IO::Channels::IMessageChannelPtr()));
            return;
        }
        extraLines.push_back(line);
    }

    const Curl::CurlEasyPtr easy = Curl::CurlEasy::Create();
    easy->SetProtocols("http,https");
    // libcurl only connects (and tunnels, and negotiates TLS); the upgrade is ours.
    easy->SetUrl(std::string(uri.IsSecure() ? "https://" : "http://") + HostAndPort(uri) + "/");
    easy->SetConnectOnly(1);
    // Otherwise ALPN offers h2, and a server that picks it gets the HTTP/2 preface.
    easy->SetHttpVersion(CURL_HTTP_VERSION_1_1);
    easy->SetTimeout(HandshakeTimeout);
    Curl::ApplyTlsVerification(*easy);
    easy->SetSslCipherList("ALL:!aNULL:!MD5:!SHA");
    easy->SetSuppressConnectHeaders(1);
    easy->SetHeaderFunction(&DiscardData, nullptr);
    easy->SetWriteFunction(&DiscardData, nullptr);
    easy->SetPrereqFunction(&CaptureTlsSession, easy.get());
    if (const LogAt log = Curl::CurlLog(LogLevel::Debug))
        log(m_logPrefix + "URI: " + uri.ToString());

    unsigned char keyBytes[16];
    Utility::CryptographicRandomByteGenerator().Generate(keyBytes, sizeof keyBytes);
    const std::string key = Utility::Base64Encode(keyBytes, sizeof keyBytes);
    const std::string acceptInput = key + WebSocketAcceptGuid;
    Utility::HashAlgorithmSha1OpenSsl sha1;
    const std::string expectedAccept = Utility::Base64Encode(sha1.Compute(acceptInput.data(), acceptInput.size()));

    const ConnectionRecordPtr record = boost::make_shared<ConnectionRecord>(easy, expectedAccept, handler);
    record->request = MakeRequest(uri, key, extraLines);
    record->readBuffer.resize(ReplyReadSize);
    if (const LogAt log = Curl::CurlLog(LogLevel::Debug))
    {
        std::string::size_type start = record->request.find("\r\n") + 2;
        for (std::string::size_type end; (end = record->request.find("\r\n", start)) != std::string::npos; start = end + 2)
        {
            const std::string line = record->request.substr(start, end - start);
            if (line.compare(0, 6, "Host: ") != 0)
                log(m_logPrefix + "Send Header Line: " + WebSocketUpgradeReply::MaskCredentials(line));
        }
    }

    record->timer = IO::ManagedTimer::Create(m_ioService);
    record->timer->ExpiresFromNow(HandshakeTimeout);
    ConnectKey connect;
    {
        Threading::ScopedLock lock(m_recordsMutex);
        connect = ++m_lastKey;
        m_records[connect] = record;
    }
    // The transfer's own time-out covers only the connect; this bounds the rest.
    record->timer->AsyncWait(
        boost::bind(&AsyncWebSocketConnector::OnHandshakeTimeout, Utility::WeakHandler<AsyncWebSocketConnector>(self),
                    _1, connect));

    if (!discoverProxy)
    {
        // Direct, whatever the proxy environment variables say.
        Curl::ApplyDirectConnection(*easy);
        StartTransfer(record, connect);
        return;
    }
    IHttpProxyDiscoverer& discoverer = m_discoverer ? *m_discoverer : *HttpProxyDiscoverer::Instance();
    discoverer.AsyncDiscoverProxy(
        uri, boost::bind(&AsyncWebSocketConnector::OnProxyDiscovered,
                         Utility::WeakHandler<AsyncWebSocketConnector>(self), _1, _2, connect));
}

void AsyncWebSocketConnector::OnProxyDiscovered(const boost::system::error_code& error,
                                                const HttpProxyConfigurationPtr& proxy, ConnectKey key)
{
    const ConnectionRecordPtr record = Find(key);
    if (!record)
        return;
    try
    {
        if (error)
        {
            LogAt{LogLevel::Error}(error, m_logPrefix + "Proxy discoverer failed:");
        }
        else if (proxy && proxy->IsEnabled())
        {
            Curl::ApplyHttpProxy(*record->easy, proxy->GetHost(), proxy->GetPort(), proxy->GetUserName(),
                                 proxy->GetPassword());
            // A tunnel for ws as well: the proxy must not see or rewrite the upgrade.
            record->easy->SetHttpProxyTunnel(1);
        }
        else
            Curl::ApplyDirectConnection(*record->easy);
        StartTransfer(record, key);
    }
    catch (const std::exception& e)
    {
        // Nothing may leave an I/O handler: the connect ends with an error instead.
        LogAt{LogLevel::Error}(e, m_logPrefix + "Unable to start the transfer:");
        Finish(key, GenericError(EIO));
    }
}

void AsyncWebSocketConnector::StartTransfer(const ConnectionRecordPtr& record, ConnectKey key)
{
    // Pipelining as the back end offers it; the over-read bytes are the reply reader's
    // business here, since libcurl never reads past the connect.
    record->association = boost::make_shared<Curl::CurlEasyAsioBackEndAssociation>(
        record->easy, true,
        boost::bind(&AsyncWebSocketConnector::OnTransferComplete, Utility::WeakHandler<AsyncWebSocketConnector>(this),
                    _1, key));
    record->association->Start();
}

AsyncWebSocketConnector::ConnectionRecordPtr AsyncWebSocketConnector::Find(ConnectKey key)
{
    Threading::ScopedLock lock(m_recordsMutex);
    std::map<ConnectKey, ConnectionRecordPtr>::const_iterator it = m_records.find(key);
    return it != m_records.end() ? it->second : ConnectionRecordPtr();
}

void AsyncWebSocketConnector::OnTransferComplete(int code, ConnectKey key)
{
    const ConnectionRecordPtr record = Find(key);
    if (!record)
        return;
    if (code != CURLE_OK)
    {
        Finish(key, Curl::ErrorCategoryCurl::MakeErrorCode(code));
        return;
    }
    if (!AlpnAllowsHttp11(record->easy->GetFirstSslHandle()))
    {
        Finish(key, GenericError(EBADMSG));
        return;
    }
    Curl::CurlChannelPtr channel;
    try
    {
        channel = Curl::CurlChannel::Create(record->easy, record->association);
    }
    catch (const std::exception& e)
    {
        LogAt{LogLevel::Error}(e, m_logPrefix + "Unable to take the connection over:");
        Finish(key, GenericError(ENOTCONN));
        return;
    }
    // Stored under the records mutex, which Finish holds while it takes the record:
    // the handshake timer may end the connect on another thread meanwhile, and then
    // nobody else would end this channel.
    bool stored = false;
    {
        Threading::ScopedLock lock(m_recordsMutex);
        if (m_records.count(key) != 0)
        {
            record->channel = channel;
            stored = true;
        }
    }
    if (!stored)
    {
        channel->abort();
        return;
    }
    // The completion holds the channel: a connection ended under a pending write stays
    // alive until the write has completed. It holds the record too, whose request it
    // writes from: the connect may end (its time-out, the connector's release) first.
    const boost::function<void(const boost::system::error_code&)> written = boost::bind(
        &AsyncWebSocketConnector::OnRequestWritten, Utility::WeakHandler<AsyncWebSocketConnector>(this), _1, key);
    boost::asio::async_write(*channel, boost::asio::buffer(record->request),
                             [written, record](const boost::system::error_code& error, std::size_t) {
                                 written(error);
                             });
}

void AsyncWebSocketConnector::OnRequestWritten(const boost::system::error_code& error, ConnectKey key)
{
    const ConnectionRecordPtr record = Find(key);
    if (!record)
        return;
    if (error)
    {
        Finish(key, error);
        return;
    }
    ReadReply(record, key);
}

void AsyncWebSocketConnector::ReadReply(const ConnectionRecordPtr& record, ConnectKey key)
{
    // The record, whose buffer the read fills, lives until the read completes: an
    // aborted channel may still complete it with bytes that had come in (a TLS channel
    // decrypts them into the buffer), after the connect has ended and dropped the record.
    const boost::function<void(const boost::system::error_code&, std::size_t)> read = boost::bind(
        &AsyncWebSocketConnector::OnReplyRead, Utility::WeakHandler<AsyncWebSocketConnector>(this), _1, _2, key);
    record->channel->async_read_some(boost::asio::buffer(record->readBuffer),
                                     [read, record](const boost::system::error_code& error, std::size_t bytes) {
                                         read(error, bytes);
                                     });
}

void AsyncWebSocketConnector::OnReplyRead(const boost::system::error_code& error, std::size_t bytes, ConnectKey key)
{
    const ConnectionRecordPtr record = Find(key);
    if (!record)
        return;
    record->received.append(record->readBuffer.data(), bytes);
    std::string::size_type start = 0;
    for (std::string::size_type end; !record->reply.IsComplete() &&
                                     (end = record->received.find('\n', start)) != std::string::npos;
         start = end + 1)
    {
        const std::string line = record->received.substr(start, end + 1 - start);
        if (const LogAt log = Curl::CurlLog(LogLevel::Debug))
        {
            const std::size_t trim = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 ? 2 : 0;
            log(m_logPrefix + "Recv Header Line: " + line.substr(0, line.size() - trim));
        }
        record->reply.HandleLine(line);
    }
    record->received.erase(0, start);
    if (!record->reply.IsComplete())
    {
        if (error)
            Finish(key, error == boost::asio::error::eof && record->reply.GetHeaderLines().empty() &&
                                record->received.empty()
                            ? Curl::ErrorCategoryCurl::MakeErrorCode(CURLE_GOT_NOTHING)
                            : (error == boost::asio::error::eof ? GenericError(EBADMSG) : error));
        else if (record->received.size() > MaxReplyHeaderBytes || record->reply.GetHeaderLines().size() > 1000)
            Finish(key, GenericError(EBADMSG));
        else
            ReadReply(record, key);
        return;
    }
    if (!record->reply.Succeeded())
    {
        Finish(key, record->reply.GetError());
        return;
    }
    // Bytes after the reply's blank line (the server's first frames, when they came in
    // the same segment) are the start of the WebSocket stream.
    record->easy->SetOverreadData(record->received);
    record->channel->LoadOverread();
    Finish(key, boost::system::error_code());
}

void AsyncWebSocketConnector::OnHandshakeTimeout(const boost::system::error_code& error, ConnectKey key)
{
    if (error)
        return;
    Finish(key, Curl::ErrorCategoryCurl::MakeErrorCode(CURLE_OPERATION_TIMEDOUT));
}

void AsyncWebSocketConnector::Finish(ConnectKey key, const boost::system::error_code& error)
{
    ConnectionRecordPtr record;
    Curl::CurlChannelPtr stream;
    {
        Threading::ScopedLock lock(m_recordsMutex);
        std::map<ConnectKey, ConnectionRecordPtr>::iterator it = m_records.find(key);
        if (it == m_records.end())
            return;
        record = it->second;
        stream = record->channel;
        m_records.erase(it);
    }
    IO::CancelTimerQuietly(*record->timer);
    IO::Channels::IMessageChannelPtr channel;
    std::vector<std::string> lines;
    boost::system::error_code result = error;
    if (!result)
    {
        try
        {
            channel = WebSocketChannel::Create(stream,
                                               WebSocketChannel::PingSettings{m_pingInterval, m_pingTimeout});
            lines = record->reply.GetHeaderLines();
        }
        catch (const std::exception& e)
        {
            // Nothing may leave an I/O handler: the connect ends with an error instead.
            LogAt{LogLevel::Error}(e, m_logPrefix + "Unable to make the WebSocket channel:");
            result = GenericError(EIO);
        }
    }
    if (result && stream)
        stream->abort();
    if (result)
        Curl::CurlLog(LogLevel::Debug)(result, m_logPrefix + "Connect failed:");
    record->handler(result, WebSocketResponseHeaderLines(lines), channel);
}

} // namespace Net
} // namespace Tavrin
