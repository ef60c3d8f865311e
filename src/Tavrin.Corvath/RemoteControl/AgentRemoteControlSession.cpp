/*
 * Runs one offer as a small state machine whose inputs arrive as callbacks. Start builds the relay
 * and sends two independent HTTP requests; their replies, and for asking policies the dialog's
 * answer, meet in LaunchRemoteControlHost, which goes ahead once both m_validated and m_approved
 * are set. From there the order is relay port, loopback port, host process, because the host is
 * started with both port numbers. Failures before a host exists go through EndWithoutHost, while a
 * running host is finished by OnHostProcessExited. Callbacks may run on different threads, so the
 * state flags and the host, timer and loopback pointers are used under m_mutex.
 */
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSession.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Endpoint/IEndpoint.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSession.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "IO/DelayedAction.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Tavrin.Corvath/RemoteControl/EndpointApplicationConstants.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/Mutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>

#include <sstream>

namespace Tavrin {

using Endpoint::EndpointAddress;
using Endpoint::EndpointMessageId;
using Endpoint::PeerToPeer::PeerToPeerTerminationReason;
using EndpointApplication::Session;
using Utility::LogAt;
using Utility::LogLevel;

const Chrono::steady_clock::duration AgentRemoteControlSession::DialogTimeout = boost::chrono::seconds(60);
const Chrono::steady_clock::duration AgentRemoteControlSession::RejectionResultTimeout = boost::chrono::seconds(10);
const Chrono::steady_clock::duration AgentRemoteControlSession::ForcedTerminationDelay = boost::chrono::seconds(2);
const int AgentRemoteControlSession::ForcedTerminationExitCode = 65535;

namespace {

// Adapts a TcpRelaySession to IRelay and keeps the peer-to-peer session that Start returns, since
// that is the object Terminate has to act on.
class TcpRelay : public AgentRemoteControlSession::IRelay
{
public:
    explicit TcpRelay(const Endpoint::TcpRelay::TcpRelaySessionPtr& relay) : m_relay(relay) {}
    ~TcpRelay() override
    {
        // The relay session holds its peer-to-peer session; it goes first.
        m_relay.reset();
    }
    boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> Start() override
    {
        m_session = m_relay->Start();
        return m_session;
    }
    std::uint16_t Listen() override
    {
        // The relay checks who connects by user and by process, so the port is of use to the host
        // once SetHostProcess has named its pid.
        return m_relay->Listen(0, Endpoint::TcpRelay::TcpRelayPeerCheck::UserAndProcess);
    }
    // The interface carries the pid as 64 bits and the relay takes an int, so the value is
    // narrowed here.
    void SetHostProcess(std::int64_t pid) override { m_relay->SetPeerProcess(static_cast<int>(pid)); }
    void Terminate(PeerToPeerTerminationReason reason) override
    {
        // Before Start there is no peer-to-peer session, and Terminate then does nothing.
        if (m_session)
            m_session->Terminate(reason);
    }

private:
    Endpoint::TcpRelay::TcpRelaySessionPtr m_relay;
    // Members are destroyed in reverse order of declaration, which would release this one before
    // m_relay; the destructor resets m_relay by hand to get the opposite order.
    Endpoint::PeerToPeer::IPeerToPeerSessionPtr m_session;
};

// Forwards ILoopback to a HostLoopbackSession held by value. Start comes before SetHostProcessId,
// because the host is launched with the port that Start returns and has no pid until then.
class Loopback : public AgentRemoteControlSession::ILoopback
{
public:
    Loopback(const Session& session, const std::string& agentGuid, const std::string& agentPassword,
             const RemoteControl::HostLoopbackSession::LoopbackFailedCallback& failed,
             const AgentRemoteControlSession::LoggingCallback& logging)
        : m_session(session, agentGuid, agentPassword, failed, logging)
    {
    }
    std::uint16_t Start() override { return m_session.Start(); }
    void SetHostProcessId(std::int64_t pid) override { m_session.SetHostProcessId(pid); }
    void Stop() override { m_session.Stop(); }

private:
    RemoteControl::HostLoopbackSession m_session;
};

void ShowSystemAlert(const Utility::Utf8String& title, const Utility::Utf8String& text,
                     UserPermissionDialog::Style style, const Chrono::steady_clock::duration& timeout,
                     const UserPermissionDialog::ResultHandler& handler)
{
    // The showing holds the dialog until its answer has been delivered.
    boost::make_shared<UserPermissionDialog>()->Show(title, text, style, timeout, handler);
}

// Names which of the two launch conditions a call to LaunchRemoteControlHost fulfils. Each value
// sets its own flag, so the conditions can come in either order.
enum class LaunchReason
{
    SessionValidated = 0,
    UserApproval = 1,
};

} // namespace

// Builds the production set of services. The result is copied into each Impl, so the factories
// capture by value whatever they need later.
AgentRemoteControlSession::Services AgentRemoteControlSession::Services::ForEndpoint(
    const boost::shared_ptr<Endpoint::IEndpoint>& endpoint)
{
    Services services;
    // A plain pointer to the shared service: the session does not own it, and the service must
    // outlive every session that posts to it.
    services.service = &IO::IOServiceSingleton::Instance()->GetIOService();
    services.sender = endpoint->CreateQueuedMessageSender();
    services.httpClient = Net::HttpClient::Create();
    services.nonceSource = RemoteControl::RestSessionApi::CreateNonceGenerator();
    const Endpoint::IQueuedEndpointMessageSenderPtr sender = services.sender;
    const auto registry = endpoint->GetPeerToPeerSessionRegistry();
    // The lambda holds the sender and the registry but not the endpoint. RelayParameters consists
    // mostly of references, so they are used within this call and the struct must not be stored.
    services.makeRelay = [sender, registry](const RelayParameters& p) -> IRelayPtr {
        return boost::make_shared<TcpRelay>(Endpoint::TcpRelay::TcpRelaySession::CreateResponder(
            sender, registry, p.id, p.peer, p.application, p.content, p.relayUri, false, p.identity, p.handler));
    };
    services.showDialog = &ShowSystemAlert;
    services.makeLoopback = [](const Session& session, const std::string& guid, const std::string& password,
                               const RemoteControl::HostLoopbackSession::LoopbackFailedCallback& failed,
                               const LoggingCallback& logging) -> ILoopbackPtr {
        return boost::make_shared<Loopback>(session, guid, password, failed, logging);
    };
    services.launchHost = [](const RemoteControl::RemoteControlHostLaunchParameters& parameters,
                             const Process::ExitHandler& exited) {
        return RemoteControl::StartRemoteControlHostProcess(parameters, exited);
    };
    return services;
}

// Held by shared_ptr so that callbacks can refer to it weakly: a late HTTP reply or dialog answer
// then finds nothing to call instead of a destroyed object.
class AgentRemoteControlSession::Impl : public boost::enable_shared_from_this<Impl>, private boost::noncopyable
{
public:
    Impl(const Services& services, const Utility::Utf8String& identity, const std::string& agentInstance,
         const std::string& agentGuid, const std::string& agentPassword, const Net::WebSocketUri& channelServer,
         const Handler& finished, const LoggingCallback& logging)
        : m_services(services)
        , m_identity(identity)
        , m_agentInstance(agentInstance)
        , m_agentGuid(agentGuid)
        , m_agentPassword(agentPassword)
        , m_relayUri(channelServer.GetHost(), "/tavrin/edge/relay", std::string(), channelServer.GetPort(),
                     channelServer.IsSecure())
        , m_rest(agentGuid, agentPassword, services.nonceSource)
        , m_finishedHandler(finished)
        , m_loggingCallback(logging)
        , m_mutex(TAVRIN_SOURCE_LOCATION, Utility::ApplicationLockLevel(100))
    {
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object. The peer address, log prefix and relay are set before the first request goes out,
    // since callbacks read them without taking m_mutex.
    void Start(const EndpointAddress& from,
               const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request)
    {
        m_peerAddress = from;
        const Utility::SimpleBuffer& content = request.GetApplicationContent();
        m_logPrefix = "[AgentRemoteControlSession " +
                      Utility::ToHexString(request.GetSessionId().GetData(), request.GetSessionId().GetSize()) + "] ";
        // Must stay alive until makeRelay returns, as RelayParameters refers to it by reference.
        const Utility::SerializableBuffer contentBytes{Utility::ConstBufferDescriptor(content)};
        m_relay = m_services.makeRelay(RelayParameters{
            request.GetSessionId(), *m_peerAddress, request.GetApplicationName(), contentBytes, m_relayUri, m_identity,
            boost::bind(&Impl::OnRelayEvent, Utility::WeakHandler<Impl>(shared_from_this()), boost::placeholders::_1,
                        boost::placeholders::_2, boost::placeholders::_3)});
        const Session session{Utility::ConstBufferDescriptor(content)};
        // The bind stores its own copy of the session, so the reply can be judged against the
        // offer that was sent after this local is gone. The nonce comes back with the reply for
        // the same judgement.
        m_rest.SendValidate(m_services.httpClient, m_relayUri, session, m_logPrefix,
                            boost::bind(&Impl::OnValidateResponse, Utility::WeakHandler<Impl>(shared_from_this()),
                                        boost::placeholders::_1, boost::placeholders::_2, session,
                                        boost::placeholders::_3));
        // Sent without waiting for the validation reply, so either reply may arrive first;
        // LaunchRemoteControlHost waits for both conditions.
        m_rest.SendNotifyPolicyRequest(m_services.httpClient, m_relayUri, session, m_logPrefix,
                                       boost::bind(&Impl::OnNotifyPolicyResponse,
                                                   Utility::WeakHandler<Impl>(shared_from_this()),
                                                   boost::placeholders::_1, boost::placeholders::_2, session));
    }

    boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> GetMessageHandler()
    {
        return m_relay->Start();
    }

    // Takes m_mutex, so it must not be called with that lock held. With a host running it does not
    // report finished itself; that is left to OnHostProcessExited.
    void Stop()
    {
        if (const LogAt log{LogLevel::Info})
            log(m_logPrefix + "Ending remote control host");
        Threading::ScopedLock lock(m_mutex);
        if (!m_hostProcess)
            return EndWithoutHost(PeerToPeerTerminationReason::Canceled);
        StopLoopbackSession();
        // The action holds the process, not the session. Each Stop starts the delay anew: with 2
        // s, calls at 0 s and 1.5 s lead to a forced end at 3.5 s, unless the host's exit drops
        // the action first.
        const Process::IProcessPtr process = m_hostProcess;
        // Replacing the earlier pending termination cancels it.
        m_hostTermination = IO::DelayedAction::Create(*m_services.service, ForcedTerminationDelay, [process] {
            boost::system::error_code ignored;
            process->Terminate(ForcedTerminationExitCode, ignored);
        });
    }

    void KillHost()
    {
        Threading::ScopedLock lock(m_mutex);
        if (!m_hostProcess)
            return;
        // Drops the delayed termination, which the immediate one below makes pointless.
        // m_hostProcess stays set until OnHostProcessExited clears it.
        m_hostTermination.reset();
        boost::system::error_code ignored;
        m_hostProcess->Terminate(ForcedTerminationExitCode, ignored);
    }

private:
    void OnValidateResponse(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                            const Session& session, const std::string& nonce)
    {
        // The reply is judged before m_mutex is taken. m_jsonMutex is a lock of its own, shared
        // with the policy reply, which may be handled on another thread at the same time.
        if (m_rest.JudgeValidateReply(error, response, session, nonce, m_logPrefix, &m_jsonMutex))
            return LaunchRemoteControlHost(session, LaunchReason::SessionValidated);
        Refuse(PeerToPeerTerminationReason::Canceled);
    }

    void OnNotifyPolicyResponse(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                                const Session& session)
    {
        const boost::optional<RemoteControl::RestSessionApi::NotifyPolicy> reply =
            RemoteControl::RestSessionApi::JudgeNotifyPolicyReply(error, response, m_logPrefix, &m_jsonMutex);
        if (!reply)
            return Refuse(PeerToPeerTerminationReason::Canceled);
        std::string text = reply->text;
        // A reply without a text gives the user nothing to read, so it counts as an unusable
        // policy and the offer is refused.
        if (text.empty())
        {
            if (const LogAt log{LogLevel::Error})
                log(m_logPrefix + "Unexpected policy returned from notify policy: " + std::to_string(reply->policy));
            return Refuse(PeerToPeerTerminationReason::Canceled);
        }
        {
            // An offer that has already ended asks nobody.
            Threading::ScopedLock lock(m_mutex);
            if (m_ended)
                return;
        }
        // Replaces the first marker only. With the administrator "Kim", "<admin> wants to connect"
        // becomes "Kim wants to connect"; a text without the marker is shown as it is.
        const std::string::size_type marker = text.find("<admin>");
        if (marker != std::string::npos)
            text.replace(marker, std::string("<admin>").size(), session.GetMessage().administrator());
        const int policy = reply->policy;
        // Called without m_mutex, so the session may still end between the check above and the
        // dialog. A later approval then starts nothing, because LaunchRemoteControlHost checks
        // m_ended again.
        m_services.showDialog(EndpointApplication::PermissionDialogTitle, text,
                              policy == EndpointApplication::NotifyOnly ? UserPermissionDialog::Notify
                                                                        : UserPermissionDialog::Ask,
                              DialogTimeout,
                              boost::bind(&Impl::OnUserResponse, Utility::WeakHandler<Impl>(shared_from_this()), policy,
                                          session, boost::placeholders::_1));
        // A notice needs no answer: showing it counts as the approval, and the launch does not
        // wait for the dialog to close.
        if (policy == EndpointApplication::NotifyOnly)
            LaunchRemoteControlHost(session, LaunchReason::UserApproval);
    }

    void OnUserResponse(int policy, const Session& session, UserPermissionDialog::Result result)
    {
        if (const LogAt log{LogLevel::Info})
        {
            std::ostringstream text;
            text << result;
            log(m_logPrefix + "User response from notification/permission dialog: " + text.str());
        }
        // The approval was already given when the notice was shown, so its result is logged and
        // has no further effect.
        if (policy == EndpointApplication::NotifyOnly)
            return;
        // A missing console user counts as approval under this one policy; under the other asking
        // policy the same result is a rejection with the policy subtopic.
        if (result == UserPermissionDialog::Yes ||
            (policy == EndpointApplication::AskApproveWithoutUser && result == UserPermissionDialog::NoUser))
            return LaunchRemoteControlHost(session, LaunchReason::UserApproval);
        // The subtopic tells the peer why it was turned down: user, policy, timeout, or error for
        // any remaining result.
        const std::string& subtopic = result == UserPermissionDialog::No       ? EndpointApplication::SessionRejectedUser
                                      : result == UserPermissionDialog::NoUser ? EndpointApplication::SessionRejectedPolicy
                                      : result == UserPermissionDialog::TimedOut
                                          ? EndpointApplication::SessionRejectedTimeout
                                          : EndpointApplication::SessionRejectedError;
        {
            // The lock covers just the check and the flag and is released before the message is
            // sent. If the session has ended or a host is running, no rejection goes out.
            Threading::ScopedLock lock(m_mutex);
            if (m_ended || m_hostProcess)
                return;
            // No launch follows a refusal, also while the rejection is on its way.
            m_refused = true;
        }
        const Utility::SerializableBuffer empty{Utility::ConstBufferDescriptor()};
        // The peer-to-peer session stays up while the rejection is under way. Both the peer's
        // result and a failure to send lead to TerminatePeerToPeerSession, so the refusal is
        // completed either way.
        m_services.sender->AsyncSendRequestExpectingResult(
            *m_peerAddress, EndpointApplication::SessionRejectedTopic, subtopic, empty,
            Endpoint::EndpointErrorHandler::Create(shared_from_this(), &Impl::OnSessionRejectionSent),
            RejectionResultTimeout,
            Endpoint::EndpointResultHandler::Create(shared_from_this(), &Impl::TerminatePeerToPeerSession));
    }

    void OnSessionRejectionSent(const EndpointAddress& from, const EndpointMessageId& id,
                                const boost::system::error_code& error)
    {
        if (const LogAt log{LogLevel::Error})
            log(error, m_logPrefix + "Sending session rejection message failed, from: " + from.ToString() +
                           ", id: " + id.ToString() + ", error:");
        // A rejection that could not be delivered still ends the session; the null buffer is fine
        // because the callee ignores its arguments.
        TerminatePeerToPeerSession(from, id, boost::shared_ptr<Utility::SimpleBuffer>());
    }

    void TerminatePeerToPeerSession(const EndpointAddress&, const EndpointMessageId&,
                                    const boost::shared_ptr<Utility::SimpleBuffer>&)
    {
        if (const LogAt log{LogLevel::Info})
            log(m_logPrefix + "Terminating peer-to-peer session");
        Refuse(PeerToPeerTerminationReason::Canceled);
    }

    // Called once for each condition, and the call that completes the pair performs the launch.
    // m_mutex is held throughout, so two callbacks cannot both launch. For the same reason
    // failures here use EndWithoutHost and not Refuse, which would take the lock again.
    void LaunchRemoteControlHost(const Session& session, LaunchReason reason)
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_hostProcess)
        {
            if (const LogAt log{LogLevel::Info})
                log(m_logPrefix + "LaunchRemoteControlHost called while a host is already active");
            return;
        }
        if (reason == LaunchReason::UserApproval)
        {
            if (const LogAt log{LogLevel::Info})
                log(m_logPrefix + "LaunchRemoteControlHost called with user approval");
            m_approved = true;
        }
        else
        {
            if (const LogAt log{LogLevel::Info})
                log(m_logPrefix + "LaunchRemoteControlHost called with session validated");
            m_validated = true;
        }
        // Checked after the flags are set and before anything is opened: a late validation or
        // approval cannot revive a session that has ended or been refused.
        if (m_ended || m_refused)
            return;
        if (!m_validated || !m_approved)
        {
            // The words say what is still awaited: approved but not yet validated logs validation
            // (yes) and approval (no).
            if (const LogAt log{LogLevel::Info})
                log(m_logPrefix + "LaunchRemoteControlHost still awaiting validation (" +
                    (m_validated ? "no" : "yes") + ") or approval (" + (m_approved ? "no" : "yes") + ")");
            return;
        }
        if (const LogAt log{LogLevel::Info})
            log(m_logPrefix + "Launching remote control host");
        const std::uint16_t relayPort = m_relay->Listen();
        if (relayPort == 0)
        {
            // The relay has stopped, or cannot listen: a host would have nobody to end it.
            if (const LogAt log{LogLevel::Error})
                log(m_logPrefix + "Terminating peer-to-peer session because the relay port couldn't be opened");
            return EndWithoutHost(PeerToPeerTerminationReason::Aborted);
        }
        m_loopbackSession = m_services.makeLoopback(
            session, m_agentGuid, m_agentPassword,
            boost::bind(&Impl::OnLoopbackFailed, Utility::WeakHandler<Impl>(shared_from_this())), m_loggingCallback);
        const std::uint16_t loopbackPort = m_loopbackSession->Start();
        if (loopbackPort == 0)
        {
            // Start gave no port, so the object is dropped without a Stop, and the relay opened
            // above is ended through EndWithoutHost.
            m_loopbackSession.reset();
            LogLoopbackFailed();
            return EndWithoutHost(PeerToPeerTerminationReason::Aborted);
        }
        try
        {
            // An exit reported on another thread waits for m_mutex in OnHostProcessExited, so it
            // cannot clear m_hostProcess before this assignment is done.
            m_hostProcess = m_services.launchHost(
                RemoteControl::RemoteControlHostLaunchParameters(relayPort, session, m_agentInstance, loopbackPort),
                boost::bind(&Impl::OnHostProcessExited, Utility::WeakHandler<Impl>(shared_from_this()),
                            boost::placeholders::_1, boost::placeholders::_2));
        }
        catch (const std::exception& e)
        {
            if (const LogAt log{LogLevel::Error})
                log(e, m_logPrefix + "Unable to start remote control host:");
        }
        // Covers both an exception and a null result. The loopback session is already running at
        // this point and has to be stopped before it is released.
        if (!m_hostProcess)
        {
            m_loopbackSession->Stop();
            m_loopbackSession.reset();
            return EndWithoutHost(PeerToPeerTerminationReason::Canceled);
        }
        // The pid is known only now, after the host has been given its ports; both sides learn it
        // before the lock is released.
        const std::int64_t pid = m_hostProcess->GetProcessId();
        m_relay->SetHostProcess(pid);
        m_loopbackSession->SetHostProcessId(pid);
    }

    void LogLoopbackFailed()
    {
        if (const LogAt log{LogLevel::Error})
            log(m_logPrefix + "Terminating peer-to-peer session because loopback connection couldn't be established");
    }

    // The loopback session's report, with its own lock held: ours is not taken.
    void OnLoopbackFailed()
    {
        // StopLoopbackSession calls into the loopback session with m_mutex held, so the order is
        // our lock first, then its lock. Taking m_mutex here would reverse that order and could
        // deadlock.
        LogLoopbackFailed();
        m_relay->Terminate(PeerToPeerTerminationReason::Aborted);
    }

    void OnRelayEvent(const Endpoint::PeerToPeer::PeerToPeerSessionId&, Endpoint::TcpRelay::TcpRelayEvent event,
                      const boost::optional<Endpoint::TcpRelay::TcpRelayError>& error)
    {
        // A connection made without an error is the normal course. Any other event, and any event
        // with an error, ends the session through Stop.
        if (!error && event == Endpoint::TcpRelay::TcpRelayEvent::Connect)
            return;
        Stop();
    }

    void OnHostProcessExited(const boost::system::error_code&, const boost::optional<int>&)
    {
        Threading::ScopedLock lock(m_mutex);
        // A host that quits on its own still gets its "ended" report.
        StopLoopbackSession();
        // The loopback session is stopped before its pointer is released, and dropping
        // m_hostTermination keeps a pending forced end from acting on a process that is already
        // gone.
        m_loopbackSession.reset();
        m_hostTermination.reset();
        m_hostProcess.reset();
        PostFinished();
    }

    // With m_mutex held. Each stop of the loopback session reports "ended" as the
    // final entry: the platform hears it once, whichever of Stop and the host's exit
    // comes first.
    void StopLoopbackSession()
    {
        if (!m_loopbackSession || m_loopbackStopped)
            return;
        m_loopbackStopped = true;
        m_loopbackSession->Stop();
    }

    void Refuse(PeerToPeerTerminationReason reason)
    {
        // The check and the ending share one lock, so no launch can slip in between. Once a host
        // runs, a late refusal has no effect on it.
        Threading::ScopedLock lock(m_mutex);
        if (m_hostProcess)
            return;
        EndWithoutHost(reason);
    }

    // With m_mutex held and no host: the session is over.
    void EndWithoutHost(PeerToPeerTerminationReason reason)
    {
        if (m_ended)
            return;
        // Set before the relay is told, and it makes a second call a no-op, so the first reason
        // given is the one the peer-to-peer session ends with.
        m_ended = true;
        m_relay->Terminate(reason);
        PostFinished();
    }

    void PostFinished()
    {
        if (m_finishedPosted)
            return;
        m_finishedPosted = true;
        // Posted rather than called, because callers hold m_mutex: the handler can then call Stop
        // or release the session without meeting that lock.
        boost::asio::post(*m_services.service, m_finishedHandler);
    }

    const Services m_services;
    const Utility::Utf8String m_identity;
    const std::string m_agentInstance;
    const std::string m_agentGuid;
    const std::string m_agentPassword;
    const Net::WebSocketUri m_relayUri;
    const RemoteControl::RestSessionApi m_rest;
    const Handler m_finishedHandler;
    const LoggingCallback m_loggingCallback;
    std::string m_logPrefix;
    IRelayPtr m_relay;
    boost::optional<EndpointAddress> m_peerAddress;
    // Passed to both reply judgements and never taken together with m_mutex in this class, since
    // each judgement returns before the launch or refusal begins.
    Threading::Mutex m_jsonMutex;
    Utility::HierarchicalMutex m_mutex;
    // Guarded by m_mutex:
    bool m_validated = false;
    bool m_approved = false;
    // Differs from m_ended: the user's answer is final, but the peer-to-peer session is still open
    // to carry the rejection.
    bool m_refused = false;
    // Marks an end by EndWithoutHost. A host's exit leaves it false, so a Stop after that exit
    // still terminates the relay, while m_finishedPosted prevents a second report.
    bool m_ended = false;
    bool m_finishedPosted = false;
    bool m_loopbackStopped = false;
    // Non-null from a successful launch until the exit callback, and so the test for whether a
    // host is running.
    Process::IProcessPtr m_hostProcess;
    IO::DelayedActionPtr m_hostTermination;
    ILoopbackPtr m_loopbackSession;
};

AgentRemoteControlSession::AgentRemoteControlSession(
    const boost::shared_ptr<Endpoint::IEndpoint>& endpoint, const Utility::Utf8String& identity,
    const std::string& agentInstance, const std::string& agentGuid, const std::string& agentPassword,
    const Net::WebSocketUri& channelServer, const EndpointAddress& from,
    const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request, const Handler& finished,
    const LoggingCallback& logging)
    : AgentRemoteControlSession(Services::ForEndpoint(endpoint), identity, agentInstance, agentGuid, agentPassword,
                                channelServer, from, request, finished, logging)
{
}

AgentRemoteControlSession::AgentRemoteControlSession(
    const Services& services, const Utility::Utf8String& identity, const std::string& agentInstance,
    const std::string& agentGuid, const std::string& agentPassword, const Net::WebSocketUri& channelServer,
    const EndpointAddress& from, const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request,
    const Handler& finished, const LoggingCallback& logging)
    : m_impl(boost::make_shared<Impl>(services, identity, agentInstance, agentGuid, agentPassword, channelServer,
                                      finished, logging))
{
    // The requests leave during construction, so the finished handler may be posted before the
    // caller has stored the new session.
    m_impl->Start(from, request);
}

// Releases the Impl without calling Stop or KillHost; an owner that wants the host ended calls one
// of them first and keeps the session until finished is reported.
AgentRemoteControlSession::~AgentRemoteControlSession() = default;

boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> AgentRemoteControlSession::GetMessageHandler()
{
    return m_impl->GetMessageHandler();
}

void AgentRemoteControlSession::Stop()
{
    m_impl->Stop();
}

void AgentRemoteControlSession::KillHost()
{
    m_impl->KillHost();
}

} // namespace Tavrin
