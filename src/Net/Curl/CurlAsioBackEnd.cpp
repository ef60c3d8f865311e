#include "Net/Curl/CurlAsioBackEnd.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/CurlLog.h"
#include "Net/Curl/CurlMulti.h"
#include "Net/Sockets/TcpSocket.h"
#include "Utility/Threading/ScopedLock.h"

#include <sstream>

namespace Tavrin {
namespace Net {
namespace Curl {

using Utility::LogLevel;

namespace {

void LogHandle(const char* operation, CURL* handle)
{
    if (const Utility::LogAt log = CurlLog(LogLevel::Info))
    {
        std::ostringstream text;
        text << "[CurlAsioBackEnd] " << operation << "(" << static_cast<const void*>(handle) << ")";
        log(text.str());
    }
}

} // namespace

CurlAsioBackEnd::CurlAsioBackEnd()
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_service(IO::IOServiceSingleton::Instance()->GetIOService())
{
}

CurlAsioBackEnd::~CurlAsioBackEnd()
{
    // Lookups made while the bridges go must find nothing.
    std::map<CURL*, CurlEasyAsioBridgePtr> bridges;
    {
        Threading::ScopedLock lock(m_mutex);
        bridges.swap(m_bridges);
    }
}

void CurlAsioBackEnd::AttachEasy(const CurlEasyPtr& easy, bool pipelining, const TransferHandler& handler)
{
    CURL* handle = easy->GetHandle();
    LogHandle("AttachEasy", handle);
    easy->SetOpenSocketFunction(&CurlAsioBackEnd::OpenSocketFunction, handle);
    easy->SetCloseSocketFunction(&CurlAsioBackEnd::CloseSocketFunction, handle);
    const CurlEasyAsioBridgePtr bridge = CurlEasyAsioBridge::Create(m_service, easy, handler);
    {
        Threading::ScopedLock lock(m_mutex);
        m_bridges.insert(std::make_pair(handle, bridge));
    }
    try
    {
        const CurlMultiPtr multi = CurlMulti::Create();
        multi->SetSocketFunction(&CurlAsioBackEnd::SocketFunction, handle);
        multi->SetTimerFunction(&CurlAsioBackEnd::TimerFunction, handle);
        multi->SetPipelining(pipelining ? 1 : 0);
        bridge->Start(multi);
    }
    catch (...)
    {
        // No association will exist to detach it: leave no orphan behind.
        CurlEasyAsioBridgePtr orphan;
        {
            Threading::ScopedLock lock(m_mutex);
            std::map<CURL*, CurlEasyAsioBridgePtr>::iterator it = m_bridges.find(handle);
            if (it != m_bridges.end() && it->second == bridge)
            {
                orphan = it->second;
                m_bridges.erase(it);
            }
        }
        if (orphan)
            orphan->Detach();
        throw;
    }
}

void CurlAsioBackEnd::DetachEasy(const CurlEasyPtr& easy)
{
    CURL* handle = easy->GetHandle();
    LogHandle("DetachEasy", handle);
    const CurlEasyAsioBridgePtr bridge = GetBridge(handle);
    if (!bridge)
        return;
    // A completion on another thread may be inside libcurl with this transfer; it
    // still calls the user's callbacks until it returns, so wait for it. The entry
    // stays until then: a socket that the action opens meanwhile must not be refused,
    // or libcurl would report a connect failure for a transfer that is being dropped.
    bridge->Detach();
    // libcurl lets go of the transfer's sockets while the entry still routes its close
    // requests to the bridge, which closes libcurl's descriptors from its table.
    bridge->Release();
    Threading::ScopedLock lock(m_mutex);
    std::map<CURL*, CurlEasyAsioBridgePtr>::iterator it = m_bridges.find(handle);
    if (it != m_bridges.end() && it->second == bridge)
        m_bridges.erase(it);
}

boost::shared_ptr<Sockets::TcpSocket> CurlAsioBackEnd::GetSocket(const CurlEasyPtr& easy, curl_socket_t descriptor)
{
    const CurlEasyAsioBridgePtr bridge = GetBridge(easy->GetHandle());
    return bridge ? bridge->GetSocket(descriptor) : boost::shared_ptr<Sockets::TcpSocket>();
}

CurlEasyAsioBridgePtr CurlAsioBackEnd::GetBridge(CURL* handle)
{
    Threading::ScopedLock lock(m_mutex);
    std::map<CURL*, CurlEasyAsioBridgePtr>::const_iterator it = m_bridges.find(handle);
    return it != m_bridges.end() ? it->second : CurlEasyAsioBridgePtr();
}

int CurlAsioBackEnd::SocketFunction(CURL* easy, curl_socket_t socket, int what, void*, void* socketPointer)
{
    CurlAsioBackEnd* self = Instance();
    const CurlEasyAsioBridgePtr bridge = self != nullptr ? self->GetBridge(easy) : CurlEasyAsioBridgePtr();
    return bridge ? bridge->OnSocket(socket, what, socketPointer) : 0;
}

int CurlAsioBackEnd::TimerFunction(CURLM*, long timeoutMilliseconds, void* user)
{
    CurlAsioBackEnd* self = Instance();
    const CurlEasyAsioBridgePtr bridge = self != nullptr ? self->GetBridge(user) : CurlEasyAsioBridgePtr();
    return bridge ? bridge->OnTimer(timeoutMilliseconds) : 0;
}

curl_socket_t CurlAsioBackEnd::OpenSocketFunction(void* user, curlsocktype purpose, struct curl_sockaddr* address)
{
    CurlAsioBackEnd* self = Instance();
    const CurlEasyAsioBridgePtr bridge = self != nullptr ? self->GetBridge(user) : CurlEasyAsioBridgePtr();
    return bridge ? bridge->OpenSocket(purpose, address) : CURL_SOCKET_BAD;
}

int CurlAsioBackEnd::CloseSocketFunction(void* user, curl_socket_t socket)
{
    CurlAsioBackEnd* self = Instance();
    const CurlEasyAsioBridgePtr bridge = self != nullptr ? self->GetBridge(user) : CurlEasyAsioBridgePtr();
    return bridge ? bridge->CloseSocket(socket) : 1;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
