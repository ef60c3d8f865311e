/*
 * Accepts remote-control offers from the peer-to-peer registry and keeps a session and a status
 * logger for each accepted one, both keyed by session id. The public class forwards to Impl, which
 * handlers hold weakly. A connected event records the channel server; from then on
 * HandleApplicationSession turns an offer into a session, whose two callbacks lead back to
 * LogSessionStatus and OnSessionFinished. Reports go out one at a time per session, each reply
 * releasing the next. m_mutex guards the server address and both maps, and is let go before Stop,
 * KillHost or the sending of a report.
 */
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSessionManager.h"

#include "Endpoint/IEndpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Net/Http/HttpClient.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace Tavrin {

using Endpoint::EndpointAddress;
using Endpoint::EndpointMessageId;
using Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr;
using Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord;
using Endpoint::PeerToPeer::PeerToPeerSessionId;
using Utility::LogAt;
using Utility::LogLevel;

const char* const AgentRemoteControlSessionManager::ApplicationName = "TavrinRemoteControl";

namespace {

const std::string ManagerPrefix = "[AgentRemoteControlSessionManager] ";

std::string SessionPrefix(const PeerToPeerSessionId& id)
{
    return "[AgentRemoteControlSessionManager " + Utility::ToHexString(id.GetData(), id.GetSize()) + "] ";
}

// A plain function rather than a lambda: g++ 12 at -O2 takes the empty lambda's
// unused bytes inside boost::function for uninitialised reads.
boost::shared_ptr<Net::IHttpClient> MakeHttpClient()
{
    return Net::HttpClient::Create();
}

// Gives the concrete session the ISession interface the manager works with, so that a
// SessionFactory can hand out something else instead. The session is held by value: releasing the
// last ISessionPtr destroys it.
class SessionAdapter : public AgentRemoteControlSessionManager::ISession
{
public:
    SessionAdapter(const AgentRemoteControlSession::Services& services,
                   const AgentRemoteControlSessionManager::SessionParameters& p)
        : m_session(services, p.identity, p.agentInstance, p.agentGuid, p.agentPassword, p.channelServer, p.from,
                    p.request, p.finished, p.logging)
    {
    }
    IPeerToPeerSessionMessageHandlerPtr GetMessageHandler() override { return m_session.GetMessageHandler(); }
    void Stop() override { m_session.Stop(); }
    void KillHost() override { m_session.KillHost(); }

private:
    AgentRemoteControlSession m_session;
};

} // namespace

AgentRemoteControlSessionManager::SessionFactory AgentRemoteControlSessionManager::MakeSessionFactory(
    const boost::function<AgentRemoteControlSession::Services()>& services)
{
    // The function is captured by copy and called once per offer, so each session is built over
    // its own Services result, not over one made up front.
    return [services](const SessionParameters& parameters) -> ISessionPtr {
        return boost::make_shared<SessionAdapter>(services(), parameters);
    };
}

AgentRemoteControlSessionManager::Services AgentRemoteControlSessionManager::Services::ForEndpoint(
    const boost::shared_ptr<Endpoint::IEndpoint>& endpoint)
{
    Services services;
    services.registry = endpoint->GetPeerToPeerSessionRegistry();
    services.mediator = endpoint->GetEventMediator();
    services.sender = endpoint->CreateQueuedMessageSender();
    services.makeHttpClient = &MakeHttpClient;
    // The lambda holds the endpoint by shared pointer, and Impl keeps a copy of these services, so
    // the endpoint lives at least as long as Impl.
    services.makeSession =
        MakeSessionFactory([endpoint] { return AgentRemoteControlSession::Services::ForEndpoint(endpoint); });
    return services;
}

class AgentRemoteControlSessionManager::Impl : public boost::enable_shared_from_this<Impl>
{
public:
    Impl(const Services& services, const Utility::Utf8String& identity, const std::string& agentInstance,
         const std::string& agentGuid, const std::string& agentPassword)
        : m_services(services)
        , m_identity(identity)
        , m_agentInstance(agentInstance)
        , m_agentGuid(agentGuid)
        , m_agentPassword(agentPassword)
        , m_mutex(TAVRIN_SOURCE_LOCATION, Utility::ApplicationLockLevel(0))
        , m_loggingMutex(TAVRIN_SOURCE_LOCATION, Utility::ApplicationLockLevel(0))
    {
    }

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object; the outer constructor calls it right after make_shared. Offers that arrive
    // before the first connected event are refused, as m_channelServerUri is still empty.
    void Initialize()
    {
        Utility::LogAt{LogLevel::Debug}(ManagerPrefix + "Initializing");
        Register();
        // The slots capture a weak pointer and lock it for each event. A strong one would let the
        // mediator keep Impl alive; the locked one does so just until the handler returns.
        const boost::weak_ptr<Impl> self = shared_from_this();
        m_services.mediator->SubscribeConnected(Endpoint::MakeEventSlot(
            boost::function<Endpoint::IEndpointEventMediator::ConnectedSignature>(
                [self](const EndpointAddress& ours, const Net::WebSocketUri& uri) {
                    if (const boost::shared_ptr<Impl> impl = self.lock())
                        impl->OnChannelServerConnected(ours, uri);
                }),
            shared_from_this()));
        m_services.mediator->SubscribeDisconnected(Endpoint::MakeEventSlot(
            boost::function<Endpoint::IEndpointEventMediator::DisconnectedSignature>([self] {
                if (const boost::shared_ptr<Impl> impl = self.lock())
                    impl->OnChannelServerDisconnected();
            }),
            shared_from_this()));
    }

    void StopSessions()
    {
        // Works on a copy, so m_mutex is free while Stop runs, and a session that finishes
        // meanwhile can be erased by OnSessionFinished without disturbing this loop. The channel
        // server stays known, unlike on a disconnection.
        for (const ISessionPtr& session : CopySessions())
            session->Stop();
    }

    void KillHosts()
    {
        // Reaches only sessions still in the map: one that has already reported its finish, for
        // instance after StopSessions, was erased by OnSessionFinished.
        for (const ISessionPtr& session : CopySessions())
            session->KillHost();
    }

    std::size_t GetSessionCount()
    {
        Threading::ScopedLock lock(m_mutex);
        return m_sessions.size();
    }

    // Can exceed GetSessionCount, since a logger may outlast its finished session until the reply
    // to the final report arrives.
    std::size_t GetStatusLoggerCount()
    {
        Threading::ScopedLock lock(m_mutex);
        return m_statusLoggers.size();
    }

private:
    // Take reports A, B and a final C made in quick succession. A is sent and sets sending; B and
    // C queue, and C sets finalInFlight although it is still waiting. The reply to A sends B, the
    // reply to B sends C, and the reply to C erases the logger. When a non-final reply finds the
    // queue empty, sending goes back to false.
    struct SessionStatusLogger
    {
        Net::IHttpClientPtr httpClient;
        // A copy taken when the offer was accepted, so later reports still go to that server after
        // a disconnection has cleared m_channelServerUri or a new connection has replaced it.
        Net::WebSocketUri channelServerUri;
        // A final report has been made and its reply is still to come.
        bool finalInFlight;
        // A report is on its way; the ones made meanwhile wait here, in order, so
        // that the platform hears a session's reports in the order they were made.
        bool sending = false;
        // The path and final flag of each waiting report; the one being sent is not in here.
        // Entries left when the logger is erased are dropped unsent.
        std::deque<std::pair<std::string, bool>> waiting;
    };

    // Initialize calls this without m_mutex and OnChannelServerConnected with it held, so nothing
    // in here may take that lock.
    void Register()
    {
        m_services.registry->RegisterSessionRequestHandler(
            ApplicationName, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler::Create(
                                 shared_from_this(), &Impl::HandleApplicationSession));
    }

    // The sessions in key order; forgetServer also forgets the channel server, at once.
    std::vector<ISessionPtr> CopySessions(bool forgetServer = false)
    {
        std::vector<ISessionPtr> copy;
        Threading::ScopedLock lock(m_mutex);
        for (const auto& entry : m_sessions)
            copy.push_back(entry.second);
        // Clearing the server under the same lock as the copy leaves no gap: an offer handled
        // earlier has its session in the copy and gets stopped, and one handled later is refused.
        if (forgetServer)
            m_channelServerUri = boost::none;
        return copy;
    }

    IPeerToPeerSessionMessageHandlerPtr HandleApplicationSession(const EndpointAddress& from,
                                                                 const EndpointMessageId& messageId,
                                                                 const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        if (const LogAt log{LogLevel::Debug})
            log(ManagerPrefix + "Handling application: " + content.GetApplicationName());
        const PeerToPeerSessionId& id = content.GetSessionId();
        const char* refusal = nullptr;
        // Declared before the lock, so that a session that fails is released after it.
        ISessionPtr session;
        {
            // Held from the checks until the handler is returned, so two offers of one id cannot
            // both pass the count test, and a session that finishes at once on another thread
            // waits in OnSessionFinished until both its entries exist.
            Threading::ScopedLock lock(m_mutex);
            if (!m_channelServerUri)
                refusal = "no channel server connection is known";
            else if (m_sessions.count(id) != 0)
                refusal = "a session of this id is already here";
            else
            {
                session = MakeSession(from, content);
                m_sessions[id] = session;
                // Stored before the relay starts, because LogSessionStatus drops a report that
                // finds no logger.
                m_statusLoggers.insert_or_assign(
                    id, SessionStatusLogger{m_services.makeHttpClient(), *m_channelServerUri, false, false, {}});
                try
                {
                    return session->GetMessageHandler();
                }
                catch (...)
                {
                    // A session whose relay never started would never finish: it is not kept.
                    m_sessions.erase(id);
                    m_statusLoggers.erase(id);
                    // Unwinding releases the lock before the local session pointer, which by now
                    // is the manager's last hold on the session.
                    throw;
                }
            }
        }
        // Reached only with refusal set, since the accepting branch has either returned or thrown,
        // and with m_mutex already released.
        if (const LogAt log{LogLevel::Info})
            log(SessionPrefix(id) + "Refusing the offer from " + from.ToString() + ": " + refusal);
        // The registry answers nothing when no handler comes back.
        m_services.sender->AsyncSendError(
            from, messageId,
            Endpoint::PeerToPeer::MakeTerminationReasonErrorCode(
                Endpoint::PeerToPeer::PeerToPeerTerminationReason::Rejected));
        return IPeerToPeerSessionMessageHandlerPtr();
    }

    // With m_mutex held and a channel server known.
    ISessionPtr MakeSession(const EndpointAddress& from, const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        const PeerToPeerSessionId& id = content.GetSessionId();
        // Strong only within this call. The callbacks are bound weakly: a strong pointer inside a
        // session that m_sessions holds would form a cycle, and neither side would be released.
        const boost::shared_ptr<Impl> self = shared_from_this();
        // SessionParameters holds references, one of them into m_channelServerUri, so the factory
        // has to run while m_mutex keeps that value in place.
        return m_services.makeSession(SessionParameters{
            m_identity, m_agentInstance, m_agentGuid, m_agentPassword, *m_channelServerUri, from, content,
            boost::bind(&Impl::OnSessionFinished, Utility::WeakHandler<Impl>(self), id),
            boost::bind(&Impl::LogSessionStatus, Utility::WeakHandler<Impl>(self), id, boost::placeholders::_1,
                        boost::placeholders::_2)});
    }

    void OnChannelServerConnected(const EndpointAddress&, const Net::WebSocketUri& uri)
    {
        Utility::LogAt{LogLevel::Debug}(ManagerPrefix + "Channel server connection established");
        Threading::ScopedLock lock(m_mutex);
        m_channelServerUri = uri;
        Register();
    }

    // Reports made while the sessions stop can still be sent, because each logger has its own
    // client and server address and neither is cleared here.
    void OnChannelServerDisconnected()
    {
        Utility::LogAt{LogLevel::Debug}(ManagerPrefix + "Channel server connection closed");
        // In key order, and only after the lock is released.
        for (const ISessionPtr& session : CopySessions(true))
            session->Stop();
    }

    void OnSessionFinished(const PeerToPeerSessionId& id)
    {
        Utility::LogAt{LogLevel::Debug}(SessionPrefix(id) + "Remote control session finished");
        // Released only after the lock: a session's destruction takes its own, higher lock.
        ISessionPtr session;
        // Like the session, moved out under the lock so that it is let go only once m_mutex is
        // free.
        Net::IHttpClientPtr client;
        {
            Threading::ScopedLock lock(m_mutex);
            const auto found = m_sessions.find(id);
            if (found != m_sessions.end())
            {
                session = std::move(found->second);
                m_sessions.erase(found);
            }
            const auto logger = m_statusLoggers.find(id);
            // Once a final report has been made, sent or still queued, the logger stays and
            // OnSessionStatusResponse erases it. Otherwise it goes now together with any queued
            // reports, and a reply still to come finds no logger and is merely judged.
            if (logger != m_statusLoggers.end() && !logger->second.finalInFlight)
            {
                client = std::move(logger->second.httpClient);
                m_statusLoggers.erase(logger);
            }
        }
    }

    void LogSessionStatus(const PeerToPeerSessionId& id, const std::string& path, bool final)
    {
        Utility::LogAt{LogLevel::Debug}(SessionPrefix(id) + "Logging session status");
        Net::IHttpClientPtr client;
        boost::optional<Net::WebSocketUri> server;
        {
            Threading::ScopedLock lock(m_mutex);
            const auto found = m_statusLoggers.find(id);
            if (found == m_statusLoggers.end())
                return;
            // Set before the sending test, so that a final report which only gets queued also
            // keeps OnSessionFinished from erasing the logger and the queue with it.
            if (final)
                found->second.finalInFlight = true;
            if (found->second.sending)
            {
                found->second.waiting.emplace_back(path, final);
                return;
            }
            // Set before the lock is released: a report made on another thread before the send has
            // run then joins the queue and cannot overtake this one.
            found->second.sending = true;
            client = found->second.httpClient;
            server = found->second.channelServerUri;
        }
        SendSessionStatus(id, client, *server, path, final);
    }

    void SendSessionStatus(const PeerToPeerSessionId& id, const Net::IHttpClientPtr& client,
                           const Net::WebSocketUri& server, const std::string& path, bool final)
    {
        // Both callers let go of m_mutex before this lock is taken, so offers and finishing
        // sessions need not wait for a send. Sends and the judging of replies take turns on it
        // across all sessions.
        Threading::ScopedLock lock(m_loggingMutex);
        RemoteControl::RestSessionApi::Send(
            client, server, path, SessionPrefix(id),
            boost::bind(&Impl::OnSessionStatusResponse, Utility::WeakHandler<Impl>(shared_from_this()), id,
                        boost::placeholders::_1, boost::placeholders::_2, final));
    }

    // The final flag belongs to the report being answered, bound in when it was sent, so a
    // non-final reply can arrive while the final report still waits. An error moves the queue on
    // just as a good reply does; the failed report is not sent again here.
    void OnSessionStatusResponse(const PeerToPeerSessionId& id, const boost::system::error_code& error,
                                 const Net::HttpResponsePtr& response, bool final)
    {
        const std::string prefix = SessionPrefix(id);
        Utility::LogAt{LogLevel::Debug}(prefix + "Session status response");
        Net::IHttpClientPtr client;
        boost::optional<std::pair<std::string, bool>> next;
        Net::IHttpClientPtr nextClient;
        boost::optional<Net::WebSocketUri> server;
        {
            Threading::ScopedLock lock(m_mutex);
            const auto found = m_statusLoggers.find(id);
            if (found != m_statusLoggers.end())
            {
                if (final)
                {
                    // Nothing follows a final report: the logger goes even if others were queued
                    // behind it.
                    client = std::move(found->second.httpClient);
                    m_statusLoggers.erase(found);
                }
                else if (!found->second.waiting.empty())
                {
                    // sending stays true across this hand-over, so a report made before the next
                    // send still queues behind it. The client is copied, not moved, because the
                    // logger needs it for later reports.
                    next = found->second.waiting.front();
                    found->second.waiting.pop_front();
                    nextClient = found->second.httpClient;
                    server = found->second.channelServerUri;
                }
                else
                    found->second.sending = false;
            }
        }
        {
            // The reply is judged before the next report goes out. This block has to end first, as
            // SendSessionStatus takes the same lock.
            Threading::ScopedLock lock(m_loggingMutex);
            RemoteControl::RestSessionApi::JudgeAddLogEntryReply(error, response, prefix);
        }
        if (next)
            SendSessionStatus(id, nextClient, *server, next->first, next->second);
    }

    // This and the four strings below are const from construction on, so the methods read them
    // without a lock.
    const Services m_services;
    const Utility::Utf8String m_identity;
    const std::string m_agentInstance;
    const std::string m_agentGuid;
    const std::string m_agentPassword;
    Utility::HierarchicalMutex m_mutex;
    Utility::HierarchicalMutex m_loggingMutex;
    // Guarded by m_mutex:
    boost::optional<Net::WebSocketUri> m_channelServerUri;
    std::map<PeerToPeerSessionId, ISessionPtr> m_sessions;
    std::map<PeerToPeerSessionId, SessionStatusLogger> m_statusLoggers;
};

AgentRemoteControlSessionManager::AgentRemoteControlSessionManager(
    const boost::shared_ptr<Endpoint::IEndpoint>& endpoint, const Utility::Utf8String& identity,
    const std::string& agentInstance, const std::string& agentGuid, const std::string& agentPassword)
    : AgentRemoteControlSessionManager(Services::ForEndpoint(endpoint), identity, agentInstance, agentGuid,
                                       agentPassword)
{
}

AgentRemoteControlSessionManager::AgentRemoteControlSessionManager(const Services& services,
                                                                   const Utility::Utf8String& identity,
                                                                   const std::string& agentInstance,
                                                                   const std::string& agentGuid,
                                                                   const std::string& agentPassword)
    : m_impl(boost::make_shared<Impl>(services, identity, agentInstance, agentGuid, agentPassword))
{
    m_impl->Initialize();
}

// Drops the manager's hold on Impl and calls neither StopSessions nor KillHosts; an owner that
// wants those has to call them first. A callback that has just locked its weak pointer keeps Impl
// alive until it returns.
AgentRemoteControlSessionManager::~AgentRemoteControlSessionManager() = default;

void AgentRemoteControlSessionManager::StopSessions()
{
    m_impl->StopSessions();
}

void AgentRemoteControlSessionManager::KillHosts()
{
    m_impl->KillHosts();
}

std::size_t AgentRemoteControlSessionManager::GetSessionCount() const
{
    return m_impl->GetSessionCount();
}

std::size_t AgentRemoteControlSessionManager::GetStatusLoggerCount() const
{
    return m_impl->GetStatusLoggerCount();
}

} // namespace Tavrin
