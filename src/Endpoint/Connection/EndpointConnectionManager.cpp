/*
 * Keeps an endpoint connected to the edge: it tries a list of WebSocket URIs in turn, backs off
 * when all have failed and reconnects after a loss. Sends go to the current connection, their
 * handlers kept by number until they complete; messages to the internal address loop back without
 * it. A receive asks for one message, and what arrives with nobody waiting is queued. A generation
 * number tells callbacks of the current connection from those of released ones. One mutex guards
 * this state: send and receive handlers are posted or run after it is released, but the observer
 * is called with it held.
 */
#include "Endpoint/Connection/EndpointConnectionManager.h"

#include "Endpoint/Connection/EndpointConnection.h"
#include "Endpoint/Connection/EndpointIdentity.h"
#include "IO/ManagedTimer.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Tavrin {
namespace Endpoint {

namespace {

using Utility::LogLevel;

// The colon is part of the name, so the prefix test in ParseInstanceHeader does not accept a
// header whose name merely begins the same way.
const std::string kInstanceHeaderName = "x-tavrin-endpoint-instance:";
const std::string kLogPrefix = "[EndpointConnectionManager] ";
// Bounds the shift in ScheduleReconnect: the longest base is 60000 << 4 = 960000 ms.
const std::int32_t kMaximumFailureExponent = 4;
const std::uint32_t kBaseBackOffMilliseconds = 60000;

const boost::regex& InstanceHeaderPattern()
{
    // The line must still carry its CR LF, and the value may hold only ASCII letters and digits.
    // "X-Tavrin-Endpoint-Instance: ab12" plus CR LF yields "ab12"; with a hyphen in the value, or
    // a blank after it, the line does not match. The pattern is compiled once, on first use.
    static const boost::regex pattern("^x-tavrin-endpoint-instance:[\\x09\\x20]*([0-9A-Za-z]+)\\x0D\\x0A$",
                                      boost::regex::perl | boost::regex::icase);
    return pattern;
}

boost::system::error_code SystemError(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

// A message may have no content; it is then logged with length 0.
std::size_t ContentLength(const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    return content ? content->GetSize() : 0;
}

// Names just the far side: the recipient for a message going out, the sender for one coming in.
template <typename Message>
std::string DescribeStart(const Message& message, bool outgoing)
{
    return " Id=" + message.GetId().ToString() +
           (outgoing ? " To=" + message.GetTo().ToString() : " From=" + message.GetFrom().ToString());
}

// Logs the size of the content, not the content itself. An error message, by contrast, has its
// description and details written out in full.
std::string Describe(const EndpointRequestMessage& message, bool outgoing)
{
    return DescribeStart(message, outgoing) + " Type=" + (message.IsRequest() ? "Request" : "Notification") +
           " RequiresAck=" + (message.GetRequiresAcknowledgement() ? "true" : "false") +
           " Topic=" + message.GetTopic() + " Subtopic=" + message.GetSubtopic() +
           " ContentLength=" + std::to_string(ContentLength(message.GetContent()));
}

std::string Describe(const EndpointAcknowledgementMessage& message, bool outgoing)
{
    return DescribeStart(message, outgoing) + " Type=Acknowledgement";
}

std::string Describe(const EndpointResultMessage& message, bool outgoing)
{
    return DescribeStart(message, outgoing) + " Type=Result" +
           " ContentLength=" + std::to_string(ContentLength(message.GetContent()));
}

std::string Describe(const EndpointErrorMessage& message, bool outgoing)
{
    return DescribeStart(message, outgoing) + " Type=Error" + " Category=" + message.GetCategory() +
           " Code=" + std::to_string(message.GetCode()) + " Description=" + message.GetDescription() +
           " Details=" + message.GetDetails();
}

// These overloads, and those of HandOn below, let Send, OnMessage and MakeDelivery be written once
// as templates: the type of the message pointer picks the matching handler or connection method at
// compile time. A new kind of message needs a Describe, a Dispatch and a HandOn.
void Dispatch(IEndpointMessageHandler& handler, const EndpointRequestMessagePtr& message)
{
    handler.HandleRequestMessage(message);
}

void Dispatch(IEndpointMessageHandler& handler, const EndpointAcknowledgementMessagePtr& message)
{
    handler.HandleAcknowledgementMessage(message);
}

void Dispatch(IEndpointMessageHandler& handler, const EndpointResultMessagePtr& message)
{
    handler.HandleResultMessage(message);
}

void Dispatch(IEndpointMessageHandler& handler, const EndpointErrorMessagePtr& message)
{
    handler.HandleErrorMessage(message);
}

void HandOn(IEndpointConnection& connection, const EndpointRequestMessagePtr& message,
            const EndpointSendCompletion& completion)
{
    connection.AsyncSendRequestMessage(message, completion);
}

void HandOn(IEndpointConnection& connection, const EndpointAcknowledgementMessagePtr& message,
            const EndpointSendCompletion& completion)
{
    connection.AsyncSendAcknowledgementMessage(message, completion);
}

void HandOn(IEndpointConnection& connection, const EndpointResultMessagePtr& message,
            const EndpointSendCompletion& completion)
{
    connection.AsyncSendResultMessage(message, completion);
}

void HandOn(IEndpointConnection& connection, const EndpointErrorMessagePtr& message,
            const EndpointSendCompletion& completion)
{
    connection.AsyncSendErrorMessage(message, completion);
}

// Packs a message for a handler that is not known yet. The text is made beforehand but logged when
// the delivery runs, so a queued message shows up in the log when it is handed over, not when it
// arrived. The handler passed in must not be null.
template <typename MessagePtr>
EndpointConnectionManager::Delivery MakeDelivery(const MessagePtr& message, const std::string& text)
{
    return [message, text](const IEndpointMessageHandlerPtr& handler) {
        Utility::LogAt{LogLevel::Debug}(text);
        Dispatch(*handler, message);
    };
}

} // namespace

// The handler that one connection's frame reader calls back: it names that
// connection, so that what a released connection still delivers is ignored.
class EndpointConnectionManager::ConnectionReceiver : public IEndpointMessageHandler
{
public:
    ConnectionReceiver(const boost::weak_ptr<EndpointConnectionManager>& manager, std::uint64_t generation)
        : m_manager(manager)
        , m_generation(generation)
    {
    }

private:
    // Passes the message on with the generation this receiver was made for, and leaves it to
    // OnMessage to compare that with the current one. If the manager is gone, the message is
    // dropped.
    template <typename MessagePtr>
    void Forward(const MessagePtr& message)
    {
        if (const boost::shared_ptr<EndpointConnectionManager> manager = m_manager.lock())
            manager->OnMessage(m_generation, message);
    }

    void HandleRequestMessageImpl(const EndpointRequestMessagePtr& message) override { Forward(message); }
    void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message) override
    {
        Forward(message);
    }
    void HandleResultMessageImpl(const EndpointResultMessagePtr& message) override { Forward(message); }
    void HandleErrorMessageImpl(const EndpointErrorMessagePtr& message) override { Forward(message); }
    // Errors carry the generation too, so a late failure of a released connection cannot tear down
    // its successor.
    void HandleReceiveErrorImpl(const boost::system::error_code& error) override
    {
        if (const boost::shared_ptr<EndpointConnectionManager> manager = m_manager.lock())
            manager->OnReceiveError(m_generation, error);
    }

    // Weak because the manager holds this receiver in m_connectionReceiver; a strong pointer back
    // would keep both alive.
    const boost::weak_ptr<EndpointConnectionManager> m_manager;
    const std::uint64_t m_generation;
};

boost::shared_ptr<EndpointConnectionManager> EndpointConnectionManager::Create(
    IO::io_service& service, const std::vector<Net::WebSocketUri>& uris, bool discoverProxy, EndpointAddressType type,
    const Utility::Utf8String& id, const IEndpointConnectionManagerObserverPtr& observer)
{
    return Create(service, uris, discoverProxy, type, id, observer, Net::AsyncWebSocketConnector::Create(service));
}

// Takes the connector from the caller, where the overload above makes one. The result must be
// owned by a shared_ptr, since OnConnectCompleted calls shared_from_this().
boost::shared_ptr<EndpointConnectionManager> EndpointConnectionManager::Create(
    IO::io_service& service, const std::vector<Net::WebSocketUri>& uris, bool discoverProxy, EndpointAddressType type,
    const Utility::Utf8String& id, const IEndpointConnectionManagerObserverPtr& observer,
    const Net::IAsyncWebSocketConnectorPtr& connector)
{
    return boost::shared_ptr<EndpointConnectionManager>(
        new EndpointConnectionManager(service, uris, discoverProxy, type, id, observer, connector));
}

// Only sets up the idle state; nothing connects until StartImpl. The list of URIs must not be
// empty, as Connect reads the entry at m_current, which starts at 0. The service is kept by
// reference and has to outlive the manager. This mutex is taken before the connection's own (level
// 500 here, 400 there), because calls into the connection are made while it is held.
EndpointConnectionManager::EndpointConnectionManager(IO::io_service& service,
                                                     const std::vector<Net::WebSocketUri>& uris, bool discoverProxy,
                                                     EndpointAddressType type, const Utility::Utf8String& id,
                                                     const IEndpointConnectionManagerObserverPtr& observer,
                                                     const Net::IAsyncWebSocketConnectorPtr& connector)
    : m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(500))
    , m_uris(uris)
    , m_current(0)
    , m_discoverProxy(discoverProxy)
    , m_type(type)
    , m_id(id)
    , m_observer(observer)
    , m_retryTimer(IO::ManagedTimer::Create(service))
    , m_logPrefix(kLogPrefix)
    , m_service(service)
    , m_connector(connector)
    , m_state(Idle)
    , m_pendingSends(0)
    , m_failures(0)
    , m_receiveOutstanding(false)
    , m_nextSend(0)
    , m_generation(0)
{
}

EndpointConnectionManager::~EndpointConnectionManager() = default;

void EndpointConnectionManager::StartImpl()
{
    // Stopped is final: starting again after a stop does nothing.
    Threading::ScopedLock lock(m_mutex);
    if (m_state != Stopped)
        Connect();
}

// The orderly stop. Without a connection it finishes at once and posts the handler. When
// connected, it first lets the outstanding sends complete, then closes the connection, and the
// handler is posted by CompleteStop once that connection has been released.
void EndpointConnectionManager::StopImpl(const boost::function<void()>& handler)
{
    Threading::ScopedLock lock(m_mutex);
    switch (m_state)
    {
    case Stopped:
        break;
    case Connected:
        m_stopHandler = handler;
        // The state stays Connected while sends are outstanding. The completion that brings the
        // count to 0 calls CloseConnection from OnSendCompleted.
        if (m_pendingSends > 0)
            return;
        m_connector.reset();
        IO::CancelTimerQuietly(*m_retryTimer);
        CloseConnection();
        return;
    default:
        // An attempt may still be under way here; its completion finds the state Stopped and
        // returns without using the channel.
        m_connector.reset();
        IO::CancelTimerQuietly(*m_retryTimer);
        break;
    }
    m_state = Stopped;
    m_service.post(handler);
}

// The immediate stop, which also cuts short an orderly one. Releasing the connection cancels the
// outstanding sends and, if a stop handler is waiting, runs CompleteStop. That has then already
// told the observer and set Stopped, so the check for Connected below keeps the observer from
// hearing of the disconnection twice.
void EndpointConnectionManager::StopImpl()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_connection)
    {
        m_connection->Abort();
        ReleaseConnection();
    }
    IO::CancelTimerQuietly(*m_retryTimer);
    if (m_state == Connected)
        NotifyDisconnected();
    m_state = Stopped;
}

void EndpointConnectionManager::AbortConnection(const boost::system::error_code& reason)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_state != Connected)
        return;
    Utility::LogAt{LogLevel::Error}(reason, m_logPrefix + "Connection aborted:");
    Utility::LogAt{LogLevel::Info}(m_logPrefix + "Disconnected");
    NotifyDisconnected();
    // Idle has to be set before ScheduleReconnect: releasing the connection may complete a waiting
    // stop, and CompleteStop would notify the observer again if it still saw Connected.
    m_state = Idle;
    ScheduleReconnect(ReconnectReason::ConnectionLost);
}

// Callers hold the mutex and have checked that the state is not Stopped.
void EndpointConnectionManager::Connect()
{
    const std::vector<std::string> lines = MakeEndpointIdentityHeaderLines(m_type, m_id);
    const Net::WebSocketUri& uri = m_uris[m_current];
    Utility::LogAt{LogLevel::Info}(m_logPrefix + "Attempting to connect to " + uri.ToString());
    m_connector->AsyncConnect(uri, m_discoverProxy, lines,
                              boost::bind(&EndpointConnectionManager::OnConnectCompleted,
                                          Utility::WeakHandler<EndpointConnectionManager>(this),
                                          boost::placeholders::_1, boost::placeholders::_2, boost::placeholders::_3));
    m_state = Connecting;
}

void EndpointConnectionManager::OnConnectCompleted(const boost::system::error_code& error,
                                                   const Net::WebSocketResponseHeaderLines& lines,
                                                   const IO::Channels::IMessageChannelPtr& channel)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_state == Stopped)
        return;
    const std::string uri = m_uris[m_current].ToString();
    if (error || !channel)
    {
        // A connector that reports success without a channel gives us nothing to use.
        Utility::LogAt{LogLevel::Error}(error ? error : SystemError(ENOTCONN),
                                        m_logPrefix + "Failed to connect to " + uri + " :");
        ScheduleReconnect(ReconnectReason::ConnectFailure);
        return;
    }
    // The address is known only from the response headers. If they do not fit the endpoint's type,
    // the attempt counts as a connect failure and the next URI is tried, although the socket
    // itself was opened.
    m_ours = ParseInstanceHeader(m_type, m_id, lines);
    if (!m_ours)
    {
        Utility::LogAt{LogLevel::Error}(
            error, m_logPrefix + "Unable to form endpoint address from returned headers from " + uri + " :");
        ScheduleReconnect(ReconnectReason::ConnectFailure);
        return;
    }
    Utility::LogAt{LogLevel::Info}(m_logPrefix + "Successfully connected to " + uri + " as " + m_ours->ToString());
    // Reset only after the address has been accepted, so an edge that answers with unusable
    // headers does not shorten the back-off.
    m_failures = 0;
    if (m_connection)
        ReleaseConnection();
    m_connection = EndpointConnection::Create(channel);
    // The new number makes callbacks that still name an earlier connection fail the comparison in
    // OnMessage, OnReceiveError and OnConnectionClosed.
    m_connectionReceiver = boost::make_shared<ConnectionReceiver>(shared_from_this(), ++m_generation);
    m_state = Connected;
    if (const IEndpointConnectionManagerObserverPtr observer = m_observer.lock())
        observer->OnConnected(*m_ours, m_uris[m_current]);
    // Serves a receive that was requested before the connection existed; AsyncReceiveImpl could
    // then do no more than remember its handler.
    StartReceiving();
}

// Finds the instance that completes the endpoint's address. A line with the right name but a
// malformed value is passed over as if absent, and if several lines match, the last one wins.
boost::optional<EndpointAddress> EndpointConnectionManager::ParseInstanceHeader(
    EndpointAddressType type, const Utility::Utf8String& id, const Net::WebSocketResponseHeaderLines& lines)
{
    std::string instance;
    for (const std::string& line : lines)
    {
        if (!boost::algorithm::istarts_with(line, kInstanceHeaderName))
            continue;
        boost::smatch match;
        if (boost::regex_match(line, match, InstanceHeaderPattern()))
            instance = match[1].str();
    }
    // A Multi address needs an instance and other types must not have one. Multi with "ab12" gives
    // true here (false == false), Multi without an instance gives false (true == false), and
    // another type with "ab12" gives false (false == true).
    if (instance.empty() == (type != EndpointAddressType::Multi))
        return EndpointAddress(type, id, instance);
    Utility::LogAt{LogLevel::Error}(kLogPrefix + (instance.empty()
                                                       ? "Unable to form our endpoint address: no instance received"
                                                       : "Unable to form our endpoint address: unexpected instance "
                                                         "received"));
    return boost::none;
}

// Drops the connection, if there is one, and arranges the next attempt; the mutex must be held. A
// failed connect moves on to the next URI, while a lost connection goes back to the URI that had
// worked, after a wait.
void EndpointConnectionManager::ScheduleReconnect(ReconnectReason reason)
{
    if (m_connection)
    {
        m_connection->Abort();
        ReleaseConnection();
        // The last settled send may have completed a stop that was waiting for it.
        if (m_state == Stopped)
            return;
    }
    if (reason == ReconnectReason::ConnectFailure)
    {
        // With three URIs, failures at index 0 and 1 retry at once with the next one. The third
        // failure raises m_current to 3, so it returns to 0, the observer is told and the back-off
        // begins. The retry is posted rather than called because OnRetry takes the mutex held
        // here.
        if (++m_current < m_uris.size())
        {
            m_service.post(boost::bind(&EndpointConnectionManager::OnRetry,
                                       Utility::WeakHandler<EndpointConnectionManager>(this),
                                       boost::system::error_code()));
            Utility::LogAt{LogLevel::Debug}(m_logPrefix + "Trying next URI after connect failure");
            return;
        }
        m_current = 0;
        if (const IEndpointConnectionManagerObserverPtr observer = m_observer.lock())
            observer->OnConnectFailed();
    }
    // The exponent used is the one from before this failure: successive rounds give 0, 1, 2, 3, 4
    // and then stay at 4, for bases of 60000, 120000, 240000, 480000 and 960000 ms.
    const std::int32_t exponent = m_failures;
    m_failures = std::min(exponent + 1, kMaximumFailureExponent);
    const std::uint32_t base = kBaseBackOffMilliseconds << exponent;
    // Half the base is the least wait, for example 30000 ms in the first round. The random part
    // keeps endpoints that lost the same edge from all returning together.
    const std::uint32_t wait = base / 2 + m_random.Next(base);
    m_retryTimer->ExpiresFromNow(boost::chrono::milliseconds(wait));
    m_retryTimer->AsyncWait(Utility::MakeWeakMethod(this, &EndpointConnectionManager::OnRetry));
    Utility::LogAt{LogLevel::Debug}(m_logPrefix + "Waiting " + std::to_string(wait) + " ms after " +
                                    std::to_string(m_failures) + " consecutive connect failures");
}

void EndpointConnectionManager::OnRetry(const boost::system::error_code& error)
{
    // A cancelled timer reports an error and must not lead to a connect. A stop that comes too
    // late to cancel it is caught by the state check below.
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    if (m_state != Stopped)
        Connect();
}

// Forgets the connection and settles each of its sends with ECANCELED. The handlers are posted,
// since the mutex is held and they may call back into the manager. Late completions from the
// connection then find no entry in m_sendHandlers and are ignored.
void EndpointConnectionManager::ReleaseConnection()
{
    m_connection.reset();
    m_connectionReceiver.reset();
    m_receiveOutstanding = false;
    for (const auto& send : m_sendHandlers)
        m_service.post(boost::bind(send.second, SystemError(ECANCELED)));
    m_pendingSends -= static_cast<std::int32_t>(m_sendHandlers.size());
    m_sendHandlers.clear();
    // Also the end of an orderly stop whose close frame was under way.
    if (m_stopHandler && m_pendingSends == 0)
        CompleteStop();
}

void EndpointConnectionManager::CloseConnection()
{
    // Our close frame goes out before the connection is aborted, so that the edge
    // sees the endpoint leave rather than lose its connection. The endpoint's stop
    // time-out bounds the wait: its immediate Stop aborts the connection.
    if (m_state == Connected)
        NotifyDisconnected();
    // Stopped while m_connection is still set means that a close is under way: new sends are
    // refused and no reconnect is scheduled, but the connection lives on until OnConnectionClosed.
    m_state = Stopped;
    m_connection->AsyncShutdown(boost::bind(&EndpointConnectionManager::OnConnectionClosed,
                                            Utility::WeakHandler<EndpointConnectionManager>(this), m_generation,
                                            boost::placeholders::_1));
}

void EndpointConnectionManager::OnConnectionClosed(std::uint64_t generation, const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    // An immediate stop may have released the connection before its shut-down completed; there is
    // nothing left to do then.
    if (!m_connection || generation != m_generation)
        return;
    if (error)
        Utility::LogAt{LogLevel::Debug}(error, m_logPrefix + "Close failed:");
    m_connection->Abort();
    // This release is what completes the orderly stop, through the waiting stop handler.
    ReleaseConnection();
}

void EndpointConnectionManager::CompleteStop()
{
    if (m_state == Connected)
        NotifyDisconnected();
    m_state = Stopped;
    m_service.post(*m_stopHandler);
    m_stopHandler.reset();
}

void EndpointConnectionManager::NotifyDisconnected()
{
    if (const IEndpointConnectionManagerObserverPtr observer = m_observer.lock())
        observer->OnDisconnected();
}

template <typename MessagePtr>
void EndpointConnectionManager::Send(const MessagePtr& message, const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // A message to the internal address never reaches the connection, so it works in whatever
    // state the manager is in. Success is posted to the sender ahead of the delivery.
    if (message->GetTo() == EndpointAddress::Internal())
    {
        if (const Utility::LogAt log{LogLevel::Debug})
            log(m_logPrefix + "ISnd" + Describe(*message, true));
        m_service.post(boost::bind(handler, boost::system::error_code(0, boost::system::system_category())));
        ProcessInternalSend(MakeDelivery(message, m_logPrefix + "IRcv" + Describe(*message, false)));
        return;
    }
    if (m_state != Connected)
    {
        m_service.post(boost::bind(handler, SystemError(ENOTCONN)));
        return;
    }
    if (const Utility::LogAt log{LogLevel::Debug})
        log(m_logPrefix + "Send" + Describe(*message, true));
    // The handler is stored and counted before the message is handed on, so that the completion
    // finds its entry. Numbers go on rising across connections, so an old completion cannot match
    // a newer send.
    const std::uint64_t send = ++m_nextSend;
    m_sendHandlers.emplace(send, handler);
    ++m_pendingSends;
    HandOn(*m_connection, message,
           boost::bind(&EndpointConnectionManager::OnSendCompleted,
                       Utility::WeakHandler<EndpointConnectionManager>(this), send, boost::placeholders::_1));
}

void EndpointConnectionManager::DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                                              const EndpointSendCompletion& handler)
{
    Send(message, handler);
}

void EndpointConnectionManager::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                                      const EndpointSendCompletion& handler)
{
    Send(message, handler);
}

void EndpointConnectionManager::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                             const EndpointSendCompletion& handler)
{
    Send(message, handler);
}

void EndpointConnectionManager::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                            const EndpointSendCompletion& handler)
{
    Send(message, handler);
}

// Settles one send. The last one before an orderly stop closes the connection, even if it failed;
// otherwise a failure counts as loss of the connection, and the other outstanding sends are
// cancelled.
void EndpointConnectionManager::OnSendCompleted(std::uint64_t send, const boost::system::error_code& error)
{
    EndpointSendCompletion handler;
    {
        Threading::ScopedLock lock(m_mutex);
        const auto found = m_sendHandlers.find(send);
        if (found == m_sendHandlers.end())
            return; // a send of a released connection, completed when it was released
        // Taken out of the map before anything can release the connection; otherwise
        // ReleaseConnection would complete this send a second time, with ECANCELED.
        handler.swap(found->second);
        m_sendHandlers.erase(found);
        if (error)
            Utility::LogAt{LogLevel::Error}(error, m_logPrefix + "Send failed:");
        --m_pendingSends;
        if (m_stopHandler && m_pendingSends == 0)
            CloseConnection();
        else if (error)
        {
            if (m_state == Connected)
            {
                Utility::LogAt{LogLevel::Info}(m_logPrefix + "Disconnected");
                NotifyDisconnected();
            }
            m_state = Idle;
            ScheduleReconnect(ReconnectReason::ConnectionLost);
        }
    }
    // Called without the mutex, so the handler may send again or stop the manager.
    handler(error);
}

void EndpointConnectionManager::ProcessInternalSend(const Delivery& delivery)
{
    // Uses up the waiting receive, though a read on the connection may still be outstanding for
    // it. The message from that read then finds no handler and is queued by OnMessage.
    if (const IEndpointMessageHandlerPtr handler = m_receiveHandler.lock())
    {
        m_receiveHandler.reset();
        m_service.post(boost::bind(delivery, handler));
        return;
    }
    m_deliveries.push_back(delivery);
}

void EndpointConnectionManager::AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // One receive at a time. The handler is held weakly, so the caller must keep it alive; one
    // that has been destroyed does not block a new receive.
    if (m_receiveHandler.lock())
    {
        m_service.post(boost::bind(&IEndpointMessageHandler::HandleReceiveError, handler, SystemError(EINPROGRESS)));
        return;
    }
    // Queued messages go first, oldest first, and are delivered even when there is no connection.
    if (!m_deliveries.empty())
    {
        const Delivery delivery = std::move(m_deliveries.front());
        m_deliveries.pop_front();
        m_service.post(boost::bind(delivery, handler));
        return;
    }
    m_receiveHandler = handler;
    StartReceiving();
}

// Called both when a receive is requested and when a connection is made, so whichever happens last
// starts the read. The flag keeps a second read from starting while one is outstanding.
void EndpointConnectionManager::StartReceiving()
{
    if (m_state != Connected || m_receiveOutstanding || !m_receiveHandler.lock())
        return;
    m_receiveOutstanding = true;
    m_connection->AsyncReceive(m_connectionReceiver);
}

// Completes one read. No further read is started here: the next message is read when the receiver
// calls AsyncReceive again.
template <typename MessagePtr>
void EndpointConnectionManager::OnMessage(std::uint64_t generation, const MessagePtr& message)
{
    const std::string text = m_logPrefix + "Recv" + Describe(*message, false);
    IEndpointMessageHandlerPtr handler;
    {
        Threading::ScopedLock lock(m_mutex);
        if (!m_connection || generation != m_generation)
            return;
        m_receiveOutstanding = false;
        handler = m_receiveHandler.lock();
        m_receiveHandler.reset();
        if (!handler)
        {
            m_deliveries.push_back(MakeDelivery(message, text));
            return;
        }
        Utility::LogAt{LogLevel::Debug}(text);
    }
    // Runs after the mutex is released, so the handler can ask for the next message from within
    // this call.
    Dispatch(*handler, message);
}

void EndpointConnectionManager::OnReceiveError(std::uint64_t generation, const boost::system::error_code& error)
{
    IEndpointMessageHandlerPtr handler;
    {
        Threading::ScopedLock lock(m_mutex);
        if (!m_connection || generation != m_generation)
            return;
        m_receiveOutstanding = false;
        // End of file is the ordinary way for the far side to leave, so it is logged at Debug
        // rather than Error.
        Utility::LogAt{error == boost::asio::error::eof ? LogLevel::Debug : LogLevel::Error}(
            error, m_logPrefix + "Recv failed:");
        // In the Stopped state a close is already under way, and OnConnectionClosed will release
        // the connection.
        if (m_state != Stopped)
        {
            if (m_state == Connected)
            {
                Utility::LogAt{LogLevel::Info}(m_logPrefix + "Disconnected");
                NotifyDisconnected();
            }
            m_state = Idle;
            ScheduleReconnect(ReconnectReason::ConnectionLost);
        }
        handler = m_receiveHandler.lock();
        m_receiveHandler.reset();
    }
    // The receiver learns of the error even though a reconnect is arranged, and has to call
    // AsyncReceive again to get messages from the next connection.
    if (handler)
        handler->HandleReceiveError(error);
}

// Messages handed directly to the manager are treated as coming from the current connection, and
// are dropped if there is none.
void EndpointConnectionManager::HandleRequestMessageImpl(const EndpointRequestMessagePtr& message)
{
    OnMessage(CurrentGeneration(), message);
}

void EndpointConnectionManager::HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message)
{
    OnMessage(CurrentGeneration(), message);
}

void EndpointConnectionManager::HandleResultMessageImpl(const EndpointResultMessagePtr& message)
{
    OnMessage(CurrentGeneration(), message);
}

void EndpointConnectionManager::HandleErrorMessageImpl(const EndpointErrorMessagePtr& message)
{
    OnMessage(CurrentGeneration(), message);
}

void EndpointConnectionManager::HandleReceiveErrorImpl(const boost::system::error_code& error)
{
    OnReceiveError(CurrentGeneration(), error);
}

// The mutex is released before OnMessage or OnReceiveError takes it again. If the connection is
// replaced in between, the number no longer matches and the call has no effect.
std::uint64_t EndpointConnectionManager::CurrentGeneration()
{
    Threading::ScopedLock lock(m_mutex);
    return m_generation;
}

} // namespace Endpoint
} // namespace Tavrin
