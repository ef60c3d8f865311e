#include "Net/Curl/CurlEasyAsioBridge.h"

#include "IO/ManagedTimer.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlLog.h"
#include "Net/Curl/CurlMulti.h"
#include "Net/Curl/ErrorCategoryCurlm.h"
#include "Net/Sockets/TcpSocket.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace Tavrin {
namespace Net {
namespace Curl {

using Utility::LogLevel;

class CurlEasyAsioBridge::ForeignDescriptor
{
public:
    ForeignDescriptor(IO::io_service& service, int duplicate) : descriptor(service)
    {
        boost::system::error_code ignored;
        descriptor.assign(duplicate, ignored);
    }

    boost::asio::posix::stream_descriptor descriptor;
};

namespace {

const char* PollText(int what)
{
    switch (what)
    {
    case CURL_POLL_NONE:
        return "CURL_POLL_NONE(";
    case CURL_POLL_IN:
        return "CURL_POLL_IN(";
    case CURL_POLL_OUT:
        return "CURL_POLL_OUT(";
    case CURL_POLL_INOUT:
        return "CURL_POLL_INOUT(";
    case CURL_POLL_REMOVE:
        return "CURL_POLL_REMOVE(";
    default:
        return nullptr;
    }
}

void LogDebug(const std::string& prefix, const std::string& text)
{
    if (const Utility::LogAt log = CurlLog(LogLevel::Debug))
        log(prefix + text);
}

void LogError(const std::string& prefix, const std::string& text)
{
    CurlLog(LogLevel::Error)(prefix + text);
}

void LogOpenFailure(const std::string& prefix, int purpose, int family)
{
    LogError(prefix, "CURL_OPEN(" + std::to_string(purpose) + "," + std::to_string(family) + ")=-1");
}

} // namespace

boost::shared_ptr<void> CurlEasyAsioBridge::SocketState::Identity() const
{
    if (socket)
        return socket;
    return foreign;
}

CurlEasyAsioBridgePtr CurlEasyAsioBridge::Create(IO::io_service& service, const CurlEasyPtr& easy,
                                                 const TransferHandler& handler)
{
    return boost::make_shared<CurlEasyAsioBridge>(service, easy, handler);
}

CurlEasyAsioBridge::CurlEasyAsioBridge(IO::io_service& service, const CurlEasyPtr& easy,
                                       const TransferHandler& handler)
    : m_transferMutex(TAVRIN_SOURCE_LOCATION, 1)
    , m_timerMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_socketTableMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_easy(easy)
    , m_handler(handler)
    , m_timer(IO::ManagedTimer::Create(service))
    , m_logPrefix(Utility::MakeObjectLogPrefix("CurlAsio"))
    , m_service(service)
    , m_detached(false)
    , m_completed(false)
{
    if (const Utility::LogAt log = CurlLog(LogLevel::Info))
        log(m_logPrefix + "Created");
}

CurlEasyAsioBridge::~CurlEasyAsioBridge()
{
    Release();
    if (const Utility::LogAt log = CurlLog(LogLevel::Info))
        log(m_logPrefix + "Destroyed");
    m_sockets.clear();
    m_timer.reset();
}

void CurlEasyAsioBridge::Start(const CurlMultiPtr& multi)
{
    // libcurl asks for its first time-out from inside the add, and a time-out of 0
    // may expire on another I/O thread before the add has returned: that thread's
    // socket action must wait, or libcurl refuses it as a call from its own callback.
    Threading::ScopedLock lock(m_transferMutex);
    m_multi = multi;
    m_multi->AddEasy(m_easy);
}

void CurlEasyAsioBridge::Detach()
{
    Threading::ScopedLock lock(m_transferMutex);
    m_detached = true;
}

void CurlEasyAsioBridge::Release()
{
    // The multi handle's clean-up runs while the easy handle still exists. libcurl
    // closes some sockets itself here (one still in its handshake) and asks for the
    // rest; either way only its own descriptors, so ours go with the table later.
    Threading::ScopedLock lock(m_transferMutex);
    if (!m_multi)
        return;
    try
    {
        m_multi->RemoveEasy(m_easy);
    }
    catch (...)
    {
    }
    m_multi.reset();
}

boost::shared_ptr<Sockets::TcpSocket> CurlEasyAsioBridge::GetSocket(curl_socket_t descriptor)
{
    Threading::ScopedLock lock(m_socketTableMutex);
    std::map<curl_socket_t, SocketState>::const_iterator it = m_sockets.find(descriptor);
    return it != m_sockets.end() ? it->second.socket : boost::shared_ptr<Sockets::TcpSocket>();
}

int CurlEasyAsioBridge::OnSocket(curl_socket_t socket, int what, void*)
{
    bool startRead = false;
    bool startWrite = false;
    SocketState copy;
    {
        Threading::ScopedLock lock(m_socketTableMutex);
        if (const char* text = PollText(what))
            LogDebug(m_logPrefix, text + std::to_string(socket) + ")");
        std::map<curl_socket_t, SocketState>::iterator it = m_sockets.find(socket);
        if (it == m_sockets.end())
        {
            if (what == CURL_POLL_REMOVE || what == CURL_POLL_NONE)
                return 0;
            // Not one of ours: libcurl's resolver wakes it through a pipe of its own.
            // A duplicate lets us wait on it without ever closing libcurl's descriptor.
            const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
            if (duplicate < 0)
            {
                LogError(m_logPrefix, "Cannot watch descriptor " + std::to_string(socket));
                return 0;
            }
            SocketState state;
            state.foreign = boost::make_shared<ForeignDescriptor>(m_service, duplicate);
            it = m_sockets.insert(std::make_pair(socket, state)).first;
        }
        SocketState& state = it->second;
        if (what == CURL_POLL_REMOVE && state.foreign)
        {
            // Dropping the duplicate ends its waits; libcurl's own descriptor stays open.
            m_sockets.erase(it);
            return 0;
        }
        state.wantRead = (what & CURL_POLL_IN) != 0 && what != CURL_POLL_REMOVE;
        if (state.wantRead)
        {
            LogDebug(m_logPrefix, "CURL_POLL_IN(" + std::to_string(socket) + ")");
            if (!state.readWaitPending)
                startRead = state.readWaitPending = true;
        }
        state.wantWrite = (what & CURL_POLL_OUT) != 0 && what != CURL_POLL_REMOVE;
        if (state.wantWrite)
        {
            LogDebug(m_logPrefix, "CURL_POLL_OUT(" + std::to_string(socket) + ")");
            if (!state.writeWaitPending)
                startWrite = state.writeWaitPending = true;
        }
        copy = state;
    }
    if (startRead)
        StartWait(true, socket, copy);
    if (startWrite)
        StartWait(false, socket, copy);
    return 0;
}

void CurlEasyAsioBridge::StartWait(bool read, curl_socket_t socket, const SocketState& state)
{
    using boost::placeholders::_1;
    const WaitIdentity identity(state.Identity());
    Utility::WeakHandler<CurlEasyAsioBridge> self(this);
    if (state.socket)
    {
        if (read)
            state.socket->async_wait(boost::asio::ip::tcp::socket::wait_read,
                                     boost::bind(&CurlEasyAsioBridge::OnSocketReadable, self, _1, socket, identity));
        else
            state.socket->async_wait(boost::asio::ip::tcp::socket::wait_write,
                                     boost::bind(&CurlEasyAsioBridge::OnSocketWritable, self, _1, socket, identity));
    }
    else if (state.foreign)
    {
        if (read)
            state.foreign->descriptor.async_wait(
                boost::asio::posix::stream_descriptor::wait_read,
                boost::bind(&CurlEasyAsioBridge::OnSocketReadable, self, _1, socket, identity));
        else
            state.foreign->descriptor.async_wait(
                boost::asio::posix::stream_descriptor::wait_write,
                boost::bind(&CurlEasyAsioBridge::OnSocketWritable, self, _1, socket, identity));
    }
}

void CurlEasyAsioBridge::OnSocketReadable(const boost::system::error_code& error, curl_socket_t socket,
                                          const WaitIdentity& identity)
{
    OnSocketReady(true, error, socket, identity);
}

void CurlEasyAsioBridge::OnSocketWritable(const boost::system::error_code& error, curl_socket_t socket,
                                          const WaitIdentity& identity)
{
    OnSocketReady(false, error, socket, identity);
}

void CurlEasyAsioBridge::OnSocketReady(bool read, const boost::system::error_code& error, curl_socket_t socket,
                                       const WaitIdentity& identity)
{
    const boost::shared_ptr<void> waitedOn = identity.lock();
    {
        Threading::ScopedLock lock(m_socketTableMutex);
        std::map<curl_socket_t, SocketState>::iterator it = m_sockets.find(socket);
        // A wait on a socket that libcurl has closed (and perhaps replaced under the
        // same number) ends here: it belongs to no entry any more.
        if (it == m_sockets.end() || !waitedOn || it->second.Identity() != waitedOn)
            return;
        SocketState& state = it->second;
        bool& pending = read ? state.readWaitPending : state.writeWaitPending;
        pending = read ? state.wantRead : state.wantWrite;
        if (!pending)
            return;
    }
    const std::string operation = std::string(read ? "Read(" : "Write(") + std::to_string(socket) + ")";
    // The wait is re-armed under the transfer mutex: a socket action on another
    // thread (libcurl's time-out) may close this very socket, and only that mutex
    // keeps the two apart.
    Threading::ScopedLock transfer(m_transferMutex);
    if (error)
    {
        CurlLog(LogLevel::Error)(error, m_logPrefix + operation + " failed:");
        DriveTransferLocked(socket, CURL_CSELECT_ERR);
    }
    else
    {
        LogDebug(m_logPrefix, operation);
        DriveTransferLocked(socket, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    }
    // Wait again only while the same socket is still wanted in this direction; libcurl
    // may have withdrawn, closed or replaced it during the action.
    SocketState copy;
    {
        Threading::ScopedLock lock(m_socketTableMutex);
        std::map<curl_socket_t, SocketState>::iterator it = m_sockets.find(socket);
        if (it == m_sockets.end() || it->second.Identity() != waitedOn)
            return;
        SocketState& state = it->second;
        bool& pending = read ? state.readWaitPending : state.writeWaitPending;
        const bool wanted = !m_detached && !m_completed && (read ? state.wantRead : state.wantWrite);
        if (!wanted)
        {
            pending = false;
            return;
        }
        pending = true;
        copy = state;
    }
    StartWait(read, socket, copy);
}

int CurlEasyAsioBridge::OnTimer(long timeoutMilliseconds)
{
    LogDebug(m_logPrefix, "CURL_TIMER(" + std::to_string(timeoutMilliseconds) + ")");
    Threading::ScopedLock lock(m_timerMutex);
    IO::CancelTimerQuietly(*m_timer);
    if (timeoutMilliseconds >= 0)
    {
        boost::system::error_code error;
        m_timer->ExpiresFromNow(boost::chrono::milliseconds(timeoutMilliseconds), error);
        if (error)
        {
            // Without its timer libcurl would wait for good: end the transfer instead.
            CurlLog(LogLevel::Error)(error, m_logPrefix + "CURL_TIMER failed:");
            CompleteTransfer(CURLE_OUT_OF_MEMORY);
            return 0;
        }
        m_timer->AsyncWait(Utility::MakeWeakMethod(this, &CurlEasyAsioBridge::OnTimerExpired));
    }
    return 0;
}

void CurlEasyAsioBridge::OnTimerExpired(const boost::system::error_code& error)
{
    if (error)
        return;
    DriveTransfer(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEasyAsioBridge::DriveTransfer(curl_socket_t socket, int events)
{
    Threading::ScopedLock lock(m_transferMutex);
    DriveTransferLocked(socket, events);
}

void CurlEasyAsioBridge::DriveTransferLocked(curl_socket_t socket, int events)
{
    if (m_detached || m_completed)
        return;
    try
    {
        m_multi->SocketAction(socket, events);
        ProcessCompletedTransfers();
    }
    catch (const std::exception& e)
    {
        // A multi-interface failure ends this transfer; it never leaves the I/O handler.
        if (const Utility::LogAt log = CurlLog(LogLevel::Error))
        {
            if (Core::HasErrorCode(e))
                log(Core::GetErrorCode(e), m_logPrefix + "Socket action failed:");
            else
                log(e, m_logPrefix + "Socket action failed:");
        }
        const bool outOfMemory = Core::HasErrorCode(e) &&
                                 Core::GetErrorCode(e) == ErrorCategoryCurlm::MakeErrorCode(CURLM_OUT_OF_MEMORY);
        CompleteTransfer(outOfMemory ? CURLE_OUT_OF_MEMORY : CURLE_SEND_ERROR);
    }
}

void CurlEasyAsioBridge::ProcessCompletedTransfers()
{
    const CurlMulti::CompletionList completions = m_multi->InfoRead();
    for (const std::pair<CURL*, CURLcode>& completion : completions)
    {
        if (completion.first == m_easy->GetHandle())
            CompleteTransfer(completion.second);
    }
}

void CurlEasyAsioBridge::CompleteTransfer(int code)
{
    if (m_completed.exchange(true))
        return;
    if (m_handler)
        boost::asio::post(m_service, boost::bind(m_handler, code));
}

curl_socket_t CurlEasyAsioBridge::OpenSocket(curlsocktype purpose, struct curl_sockaddr* address)
{
    if (purpose != CURLSOCKTYPE_IPCXN)
    {
        LogOpenFailure(m_logPrefix, purpose, address != nullptr ? address->family : 0);
        return CURL_SOCKET_BAD;
    }
    boost::shared_ptr<Sockets::TcpSocket> socket = boost::make_shared<Sockets::TcpSocket>(m_service);
    boost::system::error_code error;
    if (address->family == AF_INET)
        socket->open(boost::asio::ip::tcp::v4(), error);
    else if (address->family == AF_INET6)
        socket->open(boost::asio::ip::tcp::v6(), error);
    else
    {
        LogOpenFailure(m_logPrefix, 0, address->family);
        return CURL_SOCKET_BAD;
    }
    if (error)
    {
        CurlLog(LogLevel::Error)(error, m_logPrefix + "TCP socket open failed");
        LogOpenFailure(m_logPrefix, 0, address->family);
        return CURL_SOCKET_BAD;
    }
    // libcurl gets a descriptor of its own onto the socket, never ours: it closes some
    // sockets itself without asking (one still in its handshake when the transfer is
    // let go), and our object would then close that number a second time, by then
    // perhaps another connection's. Each side closes only its own descriptor; the
    // waits run on ours, which sees the same readiness.
    const curl_socket_t descriptor = ::fcntl(socket->native_handle(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
    {
        CurlLog(LogLevel::Error)(boost::system::error_code(errno, boost::system::system_category()),
                                 m_logPrefix + "TCP socket duplicate failed");
        LogOpenFailure(m_logPrefix, 0, address->family);
        return CURL_SOCKET_BAD;
    }
    {
        Threading::ScopedLock lock(m_socketTableMutex);
        // An entry under this number is one whose descriptor libcurl closed itself:
        // replacing it closes only our own descriptor of that old socket.
        SocketState state;
        state.socket = socket;
        m_sockets[descriptor] = state;
    }
    LogDebug(m_logPrefix, "CURL_OPEN(0," + std::to_string(address->family) + ")=" + std::to_string(descriptor));
    return descriptor;
}

int CurlEasyAsioBridge::CloseSocket(curl_socket_t socket)
{
    LogDebug(m_logPrefix, "CURL_CLOSE(" + std::to_string(socket) + ")");
    boost::shared_ptr<Sockets::TcpSocket> closing;
    {
        Threading::ScopedLock lock(m_socketTableMutex);
        std::map<curl_socket_t, SocketState>::iterator it = m_sockets.find(socket);
        if (it == m_sockets.end() || !it->second.socket)
            return 1;
        closing = it->second.socket;
        m_sockets.erase(it);
    }
    // The number is libcurl's own descriptor: closing it never touches ours.
    ::close(socket);
    boost::system::error_code ignored;
    closing->close(ignored);
    return 0;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
