/*
 * Takes one loopback connection from listening to framed reading and turns the session's progress
 * into log-entry paths. Start arms a timer and a pending accept; OnAccept checks the peer, then
 * either accepts again or starts the reader, whose OnMessage records the session type. Report,
 * shared by OnMessage, the logging timer and Stop, moves m_state through 1, 2 and 3 and back to 0.
 * The state they share is guarded by m_mutex, which each completion takes first.
 */
#include "Tavrin.Corvath/RemoteControl/HostLoopbackSession.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "Net/Sockets/ManagedTcpAcceptor.h"
#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpPeerOwnerLinux.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "TavrinRemoteControlLib/GeneratedFiles/event.pb.h"
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"
#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"
#include "Tavrin.Corvath/RemoteControl/MessageChannelWriter.h"
#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/LogSafeText.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>

#include <map>

#include <unistd.h>

namespace Tavrin {
namespace RemoteControl {
namespace {

// State 0 has no entry here: it means that nothing is to be reported, and Report returns before it
// would look it up.
const std::map<std::int32_t, std::string>& StateNames()
{
    static const std::map<std::int32_t, std::string> names = {{1, "started"}, {2, "active"}, {3, "ended"}};
    return names;
}

// The bound handed to LogSafeText for the session id, which becomes part of the log prefix.
const std::size_t MaxLoggedSessionIdSize = 128;

} // namespace

const Chrono::steady_clock::duration HostLoopbackSession::AcceptTimeout = boost::chrono::seconds(5);
const Chrono::steady_clock::duration HostLoopbackSession::LoggingInterval = boost::chrono::seconds(60);

// Has to be owned by a shared pointer before Start runs, because shared_from_this() supplies the
// weak completions. The outer object's m_impl is what keeps it alive; a pending timer or accept
// does not.
class HostLoopbackSession::Impl : public boost::enable_shared_from_this<Impl>, private boost::noncopyable
{
public:
    // The socket, acceptor and channel stay null here. Start and OnAccept fill them, which is why
    // Stop tests each one before closing it.
    Impl(const EndpointApplication::Session& session, const std::string& agentGuid, const std::string& agentPassword,
         const LoopbackFailedCallback& loopbackFailed, const LoggingCallback& logging)
        : m_loopbackFailed(loopbackFailed)
        , m_logging(logging)
        , m_acceptTimer(IO::IOServiceSingleton::Instance()->GetIOService())
        , m_loggingTimer(IO::IOServiceSingleton::Instance()->GetIOService())
        , m_session(session)
        , m_api(agentGuid, agentPassword)
        , m_mutex(TAVRIN_SOURCE_LOCATION, Utility::ApplicationLockLevel(1))
        , m_logPrefix("[HostLoopbackSession " +
                      Utility::LogSafeText(session.GetMessage().session_id(), MaxLoggedSessionIdSize) + "] ")
    {
    }

    // Open, bind and listen form a chain on one error code, where the first failure skips the
    // rest. A failure is told by the returned 0 alone: no timer is armed yet and the
    // loopback-failed callback is not called.
    unsigned short Start()
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        const boost::shared_ptr<Net::Sockets::TcpAcceptor> acceptor =
            boost::make_shared<Net::Sockets::TcpAcceptor>(service);
        boost::system::error_code error;
        acceptor->open(boost::asio::ip::tcp::v4(), error);
        if (!error)
            acceptor->bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), error);
        boost::shared_ptr<Net::Sockets::ManagedTcpAcceptor> managed;
        if (!error)
        {
            managed = boost::make_shared<Net::Sockets::ManagedTcpAcceptor>(acceptor);
            managed->Listen(1, error);
        }
        if (error)
        {
            Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Could not listen on loopback port");
            return 0;
        }
        // The bind asked for port 0, so the real number can only be read back from the bound
        // socket.
        const unsigned short port = acceptor->local_endpoint().port(); // throws system_error on failure

        // Taken before anything asynchronous is armed, so that a completion on an I/O thread waits
        // until Start has stored the acceptor and queued the accept.
        Threading::ScopedLock lock(m_mutex);
        m_acceptor = managed;
        if (const Utility::LogAt log{Utility::LogLevel::Debug})
            log(m_logPrefix + "Accepting loopback socket on port " + std::to_string(port));
        // Armed here and not in AcceptNext, so that refused connections do not extend the wait:
        // after a refusal at 3 s, the host has 2 s left.
        m_acceptTimer.ExpiresFromNow(AcceptTimeout);
        m_acceptTimer.AsyncWait(Utility::MakeWeakMethod(shared_from_this(), &Impl::OnAcceptTimeout));
        AcceptNext();
        return port;
    }

    // Takes effect at the next check in IsHostConnection. The id cannot be given at construction,
    // since the session already listens when the host is launched.
    void SetHostProcessId(std::int64_t pid)
    {
        Threading::ScopedLock lock(m_mutex);
        m_hostProcessId = pid;
    }

    // Reports before it closes anything. Report leaves m_state at 0 after the final entry, so a
    // logging tick that still arrives later finds 0 and does not arm the timer again.
    void Stop()
    {
        Threading::ScopedLock lock(m_mutex);
        m_state = 3;
        Report(boost::system::error_code());
        if (m_channel)
            m_channel->Close();
        boost::system::error_code error;
        if (m_acceptor)
        {
            m_acceptor->Close(error);
            if (error)
                Utility::LogAt{Utility::LogLevel::Error}(
                    error, m_logPrefix + "Failed to cleanly shut down loopback socket acceptor");
        }
        // Once the host is connected this is the same socket that m_channel works on; before that
        // it is the one the pending accept would fill.
        if (m_socket)
        {
            m_socket->close(error);
            if (error)
                Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Failed to cleanly shut down loopback socket");
        }
    }

    void OnAcceptTimeout(const boost::system::error_code& error)
    {
        Threading::ScopedLock lock(m_mutex);
        // An error means that the wait did not run its full time, as when OnAccept cancels it, so
        // there is no time-out to report.
        if (error)
            return;
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Accept on loopback socket timed out");
        if (m_loopbackFailed)
            m_loopbackFailed();
    }

    // Has three ways out: an accept error ends the listening and reports failure, a refused peer
    // leads to another accept with the timer still running, and the host's connection stops the
    // timer and starts the reader.
    void OnAccept(const boost::system::error_code& error)
    {
        Threading::ScopedLock lock(m_mutex);
        if (error)
        {
            // Cancelled so that the time-out does not report the same failure a second time.
            m_acceptTimer.Cancel();
            Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Could not accept the loopback socket");
            if (m_loopbackFailed)
                m_loopbackFailed();
            return;
        }
        std::string refusal;
        if (!IsHostConnection(refusal))
        {
            // Not the host: closed, and the host still has the rest of its time.
            if (const Utility::LogAt log{Utility::LogLevel::Error})
                log(m_logPrefix + "Refused a loopback connection that is not the host's: " + refusal);
            boost::system::error_code ignored;
            m_socket->close(ignored);
            AcceptNext();
            return;
        }
        // No further accept is queued from here on, so the session serves this one connection,
        // although the listening socket stays open until Stop.
        m_acceptTimer.Cancel();
        Utility::LogAt{Utility::LogLevel::Debug}(m_logPrefix + "Loopback socket connected");
        m_channel = boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(m_socket, 0));
        // The reader's completions hold it only weakly, so this member is what keeps the reading
        // alive.
        m_reader = boost::make_shared<MessageChannelReader>(m_channel);
        m_writer = boost::make_shared<MessageChannelWriter>(m_channel);
        m_reader->Start(Utility::MakeWeakMethod(shared_from_this(), &Impl::OnMessage));
    }

    // The payload view ends with this call, so the request is parsed into its own message before
    // returning. A read error is logged and nothing more: m_state and the logging timer stay as
    // they are, and "active" entries go on until Stop.
    void OnMessage(const boost::system::error_code& error, RCMessageHeader::RCMessageType type,
                   const Utility::ConstBufferDescriptor& payload)
    {
        Threading::ScopedLock lock(m_mutex);
        if (error)
        {
            Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Lost connection to the loopback socket");
            return;
        }
        if (type != RCMessageHeader::SessionRequestMessage)
        {
            if (const Utility::LogAt log{Utility::LogLevel::Error})
                log(m_logPrefix + "Received unexpected message of type " + std::to_string(static_cast<int>(type)));
            return;
        }
        ProtoBuf::RequestSessionMessage request;
        LiteMessageParser::Parse(payload.data, payload.size, request);
        // The parser reports no failure. A payload that breaks off too early, or a type the schema
        // does not declare, shows only as a missing session type.
        if (!request.has_session_type())
        {
            Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Received incomplete session type message");
            return;
        }
        m_sessionType = static_cast<std::int32_t>(request.session_type());
        // A later request passes here as well: it replaces the session type and reports "started"
        // again.
        m_state = 1;
        Report(boost::system::error_code());
    }

    // Takes the lock because Report expects it held; OnMessage and Stop call Report with it
    // already taken.
    void OnSessionLoggingTimer(const boost::system::error_code& error)
    {
        Threading::ScopedLock lock(m_mutex);
        Report(error);
    }

private:
    // The report routine, with the lock held.
    void Report(const boost::system::error_code& error)
    {
        // Only the logging timer passes an error in. Returning here leaves the timer unarmed, so
        // periodic entries end until another session request arrives.
        if (error)
        {
            Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Unexpected error in session logging timer");
            return;
        }
        // Holds before the session request and after the final entry; a tick that comes then
        // writes nothing.
        if (m_state == 0)
        {
            m_loggingTimer.Cancel();
            return;
        }
        const auto name = StateNames().find(m_state);
        if (name == StateNames().end())
        {
            Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Unknown session state");
            return;
        }
        // An empty path skips only this entry: the state still moves on and the timer is still
        // armed below.
        const boost::optional<std::string> path =
            m_api.BuildAddLogEntryPath(m_session, name->second, m_sessionType, m_logPrefix);
        if (path && m_logging)
            m_logging(*path, m_state == 3);
        // Traced through: the request sets 1, so "started" is sent and 2 is stored; 60 s later
        // "active" is sent and 2 stays; Stop sets 3, so "ended" is sent with final true and 0 is
        // stored, with no timer armed.
        if (m_state == 3)
        {
            m_state = 0;
            return;
        }
        m_state = 2;
        m_loggingTimer.ExpiresFromNow(LoggingInterval);
        m_loggingTimer.AsyncWait(Utility::MakeWeakMethod(shared_from_this(), &Impl::OnSessionLoggingTimer));
    }

    // Called with the lock held and m_acceptor set. Each try gets a new socket, since a refused
    // one has been closed, and the member keeps it alive while the accept is pending.
    void AcceptNext()
    {
        m_socket = boost::make_shared<Net::Sockets::TcpSocket>(IO::IOServiceSingleton::Instance()->GetIOService());
        m_acceptor->AsyncAccept(*m_socket, Utility::MakeWeakMethod(shared_from_this(), &Impl::OnAccept));
    }

    // Whether the accepted connection comes from the host: a socket of our own user,
    // held by the host's process once its id is known. Any local process may connect
    // to a loopback port, and the first connection would otherwise be taken.
    bool IsHostConnection(std::string& refusal) const
    {
        boost::system::error_code error;
        const boost::optional<Net::Sockets::TcpPeerOwner> owner = Net::Sockets::FindTcpPeerOwnerLinux(*m_socket, error);
        // Each false return fills refusal for the caller's log line. An empty owner without an
        // error means that the lookup worked but found nobody, which is refused as well.
        if (!owner)
        {
            refusal = error ? "its owner cannot be read: " + error.message() : "no process holds its far end";
            return false;
        }
        if (owner->uid != ::geteuid())
        {
            refusal = "it belongs to uid " + std::to_string(owner->uid);
            return false;
        }
        // Passed over while the id is unknown, leaving the user check above to decide. The inode
        // ties the test to this very connection: a process with the right id must hold this
        // socket, not just some socket.
        if (m_hostProcessId && !Net::Sockets::IsSocketHeldByProcessLinux(static_cast<int>(*m_hostProcessId), owner->inode))
        {
            refusal = "the host (" + std::to_string(*m_hostProcessId) + ") does not hold it";
            return false;
        }
        return true;
    }

    const LoopbackFailedCallback m_loopbackFailed;
    const LoggingCallback m_logging;
    boost::shared_ptr<Net::Sockets::TcpSocket> m_socket;
    boost::shared_ptr<Net::Sockets::ManagedTcpAcceptor> m_acceptor;
    boost::shared_ptr<IO::Channels::ManagedStreamChannel> m_channel;
    boost::shared_ptr<MessageChannelReader> m_reader;
    boost::shared_ptr<MessageChannelWriter> m_writer;
    IO::ManagedTimer m_acceptTimer;
    IO::ManagedTimer m_loggingTimer;
    const EndpointApplication::Session m_session;
    const RestSessionApi m_api;
    // The type put into log entries. An "ended" entry carries this 1 when Stop comes before any
    // session request.
    std::int32_t m_sessionType = 1;
    // 0 while there is nothing to report, otherwise a key of StateNames.
    std::int32_t m_state = 0;
    // Empty until SetHostProcessId; IsHostConnection then also demands that this process holds the
    // socket.
    boost::optional<std::int64_t> m_hostProcessId;
    Utility::HierarchicalMutex m_mutex;
    const std::string m_logPrefix;
};

// make_shared gives the Impl its owner at once, which shared_from_this() needs by the time Start
// is called.
HostLoopbackSession::HostLoopbackSession(const EndpointApplication::Session& session, const std::string& agentGuid,
                                         const std::string& agentPassword,
                                         const LoopbackFailedCallback& loopbackFailed, const LoggingCallback& logging)
    : m_impl(boost::make_shared<Impl>(session, agentGuid, agentPassword, loopbackFailed, logging))
{
}

// Does not call Stop, so a session dropped without it sends no "ended" entry.
HostLoopbackSession::~HostLoopbackSession() = default;

unsigned short HostLoopbackSession::Start()
{
    return m_impl->Start();
}

void HostLoopbackSession::SetHostProcessId(std::int64_t pid)
{
    m_impl->SetHostProcessId(pid);
}

void HostLoopbackSession::Stop()
{
    m_impl->Stop();
}

} // namespace RemoteControl
} // namespace Tavrin
