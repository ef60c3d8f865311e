#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointAddressType.h"
#include "Endpoint/Connection/IEndpointConnection.h"
#include "Endpoint/Connection/IEndpointConnectionManager.h"
#include "Endpoint/Connection/IEndpointConnectionManagerObserver.h"
#include "Endpoint/Dispatch/IEndpointMessageHandler.h"
#include "IO/IManagedTimer.h"
#include "Net/WebSocket/IAsyncWebSocketConnector.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Random/RandomUnsignedGenerator.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {

// Keeps the endpoint connected to the edge service: tries the URIs in order, learns
// the endpoint's own address from the reply, and after the whole list has failed (or
// an established connection is lost) waits a randomized, exponentially growing time
// before starting again. Every edge message of the endpoint passes through it;
// messages to the internal address are delivered inside the process. Lives under a
// shared pointer: every completion reaches it weakly and is dropped once it is gone.
class EndpointConnectionManager : public IEndpointConnectionManager,
                                  public IEndpointMessageHandler,
                                  public boost::enable_shared_from_this<EndpointConnectionManager>
{
public:
    // One delivery of a message to a receive's handler, with its log line.
    typedef boost::function<void(const IEndpointMessageHandlerPtr&)> Delivery;

    // uris holds at least one URI. Connections are opened by a WebSocket connector of
    // the manager's own, over TLS where a URI is secure; construction starts no I/O.
    static boost::shared_ptr<EndpointConnectionManager> Create(IO::io_service& service,
                                                               const std::vector<Net::WebSocketUri>& uris,
                                                               bool discoverProxy, EndpointAddressType type,
                                                               const Utility::Utf8String& id,
                                                               const IEndpointConnectionManagerObserverPtr& observer);
    // The same, with the given connector opening every connection.
    static boost::shared_ptr<EndpointConnectionManager> Create(IO::io_service& service,
                                                               const std::vector<Net::WebSocketUri>& uris,
                                                               bool discoverProxy, EndpointAddressType type,
                                                               const Utility::Utf8String& id,
                                                               const IEndpointConnectionManagerObserverPtr& observer,
                                                               const Net::IAsyncWebSocketConnectorPtr& connector);
    ~EndpointConnectionManager() override;

    IO::io_service& GetIOService() override { return m_service; }

    // Our address from the edge's upgrade reply: type and id, with the instance of its
    // "x-tavrin-endpoint-instance:" line, which a Multi endpoint must get and any
    // other must not (then none, logged at Error).
    static boost::optional<EndpointAddress> ParseInstanceHeader(EndpointAddressType type,
                                                                const Utility::Utf8String& id,
                                                                const Net::WebSocketResponseHeaderLines& lines);

    // Ends the current connection as lost, for a reason found above the link (the
    // sending queue full behind a write that does not move): the connection is
    // aborted, its sends complete with ECANCELED, and the manager reconnects after
    // its back-off. Does nothing unless connected.
    void AbortConnection(const boost::system::error_code& reason);

private:
    class ConnectionReceiver;
    enum class ReconnectReason
    {
        ConnectFailure,
        ConnectionLost,
    };
    enum State : std::int32_t
    {
        Idle = 0,
        Connecting = 1,
        Connected = 2,
        Stopped = 3,
    };

    EndpointConnectionManager(IO::io_service& service, const std::vector<Net::WebSocketUri>& uris, bool discoverProxy,
                              EndpointAddressType type, const Utility::Utf8String& id,
                              const IEndpointConnectionManagerObserverPtr& observer,
                              const Net::IAsyncWebSocketConnectorPtr& connector);

    void AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler) override;
    void StartImpl() override;
    void StopImpl(const boost::function<void()>& handler) override;
    void StopImpl() override;
    void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                       const EndpointSendCompletion& handler) override;
    void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                               const EndpointSendCompletion& handler) override;
    void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                      const EndpointSendCompletion& handler) override;
    void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                     const EndpointSendCompletion& handler) override;
    // What the current connection delivers.
    void HandleRequestMessageImpl(const EndpointRequestMessagePtr& message) override;
    void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message) override;
    void HandleResultMessageImpl(const EndpointResultMessagePtr& message) override;
    void HandleErrorMessageImpl(const EndpointErrorMessagePtr& message) override;
    void HandleReceiveErrorImpl(const boost::system::error_code& error) override;

    // The mutex is held by the callers of these.
    void Connect();
    void ScheduleReconnect(ReconnectReason reason);
    void ReleaseConnection();
    void StartReceiving();
    void ProcessInternalSend(const Delivery& delivery);
    void CompleteStop();
    // The orderly stop's end: our close frame, then the abort.
    void CloseConnection();
    void OnConnectionClosed(std::uint64_t generation, const boost::system::error_code& error);
    void NotifyDisconnected();

    void OnConnectCompleted(const boost::system::error_code& error, const Net::WebSocketResponseHeaderLines& lines,
                            const IO::Channels::IMessageChannelPtr& channel);
    void OnRetry(const boost::system::error_code& error);
    void OnSendCompleted(std::uint64_t send, const boost::system::error_code& error);
    template <typename MessagePtr>
    void OnMessage(std::uint64_t generation, const MessagePtr& message);
    void OnReceiveError(std::uint64_t generation, const boost::system::error_code& error);
    std::uint64_t CurrentGeneration();
    template <typename MessagePtr>
    void Send(const MessagePtr& message, const EndpointSendCompletion& handler);

    Utility::HierarchicalMutex m_mutex;
    const std::vector<Net::WebSocketUri> m_uris;
    std::size_t m_current;
    const bool m_discoverProxy;
    const EndpointAddressType m_type;
    const std::string m_id;
    const boost::weak_ptr<IEndpointConnectionManagerObserver> m_observer;
    const boost::shared_ptr<IO::IManagedTimer> m_retryTimer;
    const std::string m_logPrefix;
    IO::io_service& m_service;
    Net::IAsyncWebSocketConnectorPtr m_connector;
    Utility::RandomNumberGenerator m_random;
    IEndpointConnectionPtr m_connection;
    std::int32_t m_state;
    std::int32_t m_pendingSends;
    boost::optional<EndpointAddress> m_ours;
    boost::weak_ptr<IEndpointMessageHandler> m_receiveHandler;
    boost::optional<boost::function<void()>> m_stopHandler;
    std::int32_t m_failures;
    std::deque<Delivery> m_deliveries;
    bool m_receiveOutstanding;

    // The handlers of the sends on the current connection, by send number, so that a
    // released connection's sends can be completed and its late completions told
    // apart; numbers are never reused.
    std::map<std::uint64_t, EndpointSendCompletion> m_sendHandlers;
    std::uint64_t m_nextSend;
    // The current connection's number and the handler its frame reader calls back
    // (held weakly by the reader: released with the connection).
    std::uint64_t m_generation;
    boost::shared_ptr<ConnectionReceiver> m_connectionReceiver;
};

typedef boost::shared_ptr<EndpointConnectionManager> EndpointConnectionManagerPtr;

} // namespace Endpoint
} // namespace Tavrin
