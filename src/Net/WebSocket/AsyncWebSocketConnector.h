#pragma once

// Opens client WebSocket connections through libcurl: a connect-only transfer does
// name resolution, the connect, a proxy's CONNECT (with its credentials) and the TLS
// handshake with certificate and host-name verification; the connector then writes
// the opening request itself over the connection taken from libcurl, checks the
// reply line by line and wraps the connection in a client WebSocket channel. The
// whole handshake is bounded by 30 s on the runtime's timer.
//
// Errors given to the handler: libcurl's failures (and the 30 s time-out,
// CURLE_OPERATION_TIMEDOUT) in "curl"; a reply status 400 to 599 in "http_status";
// any other refused handshake EBADMSG (generic); an extra header line holding CR, LF
// or NUL EINVAL (generic), before anything is sent.

#include "IO/Chrono.h"
#include "Net/Curl/CurlForward.h"
#include "Net/Proxy/HttpProxyConfiguration.h"
#include "Net/Proxy/IHttpProxyDiscoverer.h"
#include "Net/WebSocket/IAsyncWebSocketConnector.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>


namespace Tavrin {
namespace Net {

class AsyncWebSocketConnector : public IAsyncWebSocketConnector,
                                public boost::enable_shared_from_this<AsyncWebSocketConnector>
{
public:
    // Both read the WebSocket channels' ping settings now, once, and throw for a bad
    // one as WebSocketChannel::ReadPingSettings says.
    static boost::shared_ptr<AsyncWebSocketConnector> Create(IO::io_service& ioService);
    // Asks the given discoverer instead of the process-wide one (tests).
    static boost::shared_ptr<AsyncWebSocketConnector> Create(IO::io_service& ioService,
                                                             const boost::shared_ptr<IHttpProxyDiscoverer>& discoverer);

    // Releases every connect in progress (their handlers are not called) and aborts
    // their connections.
    ~AsyncWebSocketConnector() override;

    // The opening request that AsyncConnect writes for these lines and key.
    static std::string MakeRequest(const WebSocketUri& uri, const std::string& key,
                                   const std::vector<Utility::UriString>& extraHeaderLines);

    // The time the whole handshake may take.
    static const Chrono::steady_clock::duration HandshakeTimeout;

private:
    struct ConnectionRecord;
    typedef boost::shared_ptr<ConnectionRecord> ConnectionRecordPtr;

    AsyncWebSocketConnector(IO::io_service& ioService, const boost::shared_ptr<IHttpProxyDiscoverer>& discoverer,
                            const Chrono::steady_clock::duration& pingInterval,
                            const Chrono::steady_clock::duration& pingTimeout);

    IO::io_service& GetIOServiceImpl() override;
    void AsyncConnectImpl(const WebSocketUri& uri, bool discoverProxy,
                          const WebSocketRequestHeaderLines& extraHeaderLines, const ConnectHandler& handler) override;

    // A connect's key: its number in this connector's sequence, never used again. (A
    // libcurl handle's address would be: a completion of a connect already ended
    // could then end the next one.)
    typedef std::uint64_t ConnectKey;

    void OnProxyDiscovered(const boost::system::error_code& error, const HttpProxyConfigurationPtr& proxy,
                           ConnectKey key);
    void StartTransfer(const ConnectionRecordPtr& record, ConnectKey key);
    void OnTransferComplete(int code, ConnectKey key);
    void OnRequestWritten(const boost::system::error_code& error, ConnectKey key);
    void ReadReply(const ConnectionRecordPtr& record, ConnectKey key);
    void OnReplyRead(const boost::system::error_code& error, std::size_t bytes, ConnectKey key);
    void OnHandshakeTimeout(const boost::system::error_code& error, ConnectKey key);
    ConnectionRecordPtr Find(ConnectKey key);
    // Ends the connect once: erases its record, aborts its connection on failure and
    // calls the handler.
    void Finish(ConnectKey key, const boost::system::error_code& error);

    IO::io_service& m_ioService;
    boost::shared_ptr<IHttpProxyDiscoverer> m_discoverer;
    Utility::HierarchicalMutex m_recordsMutex;
    std::string m_logPrefix;
    std::map<ConnectKey, ConnectionRecordPtr> m_records;
    ConnectKey m_lastKey;
    const Chrono::steady_clock::duration m_pingInterval;
    const Chrono::steady_clock::duration m_pingTimeout;
};

} // namespace Net
} // namespace Tavrin
