#pragma once

#include "IO/IOService.h"
#include "Net/Curl/CurlEasyAsioBridge.h"
#include "Net/Curl/CurlForward.h"
#include "Net/Curl/CurlTransferHandler.h"
#include "Utility/Lifetime/Singleton.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <curl/curl.h>

#include <map>

namespace Tavrin {
namespace Net {
namespace Curl {

// The process-wide registry of attached transfers and the home of the callbacks that
// libcurl calls: each finds its transfer's bridge by the easy handle. Every transfer
// gets a multi handle of its own, and all run on the shared I/O service.
class CurlAsioBackEnd : public Utility::Singleton<CurlAsioBackEnd, Utility::CreationPolicyNew<CurlAsioBackEnd>,
                                                  Utility::LifetimePolicyAtExit<CurlAsioBackEnd>>
{
public:
    ~CurlAsioBackEnd() override;

    // Starts the transfer: its socket callbacks, a bridge, a multi handle of its own.
    // The easy handle must not be attached already. An exception leaves nothing
    // attached.
    void AttachEasy(const CurlEasyPtr& easy, bool pipelining, const TransferHandler& handler);
    // Stops the transfer: when this returns, libcurl no longer calls the easy handle's
    // callbacks and its handler is not posted any more.
    void DetachEasy(const CurlEasyPtr& easy);

    // The socket object the transfer opened for the descriptor, or null.
    boost::shared_ptr<Sockets::TcpSocket> GetSocket(const CurlEasyPtr& easy, curl_socket_t descriptor);
    CurlEasyAsioBridgePtr GetBridge(CURL* handle);

    IO::io_service& GetIOService() { return m_service; }

    static int SocketFunction(CURL* easy, curl_socket_t socket, int what, void* user, void* socketPointer);
    static int TimerFunction(CURLM* multi, long timeoutMilliseconds, void* user);
    static curl_socket_t OpenSocketFunction(void* user, curlsocktype purpose, struct curl_sockaddr* address);
    static int CloseSocketFunction(void* user, curl_socket_t socket);

private:
    friend struct Utility::CreationPolicyNew<CurlAsioBackEnd>;
    CurlAsioBackEnd();

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    std::map<CURL*, CurlEasyAsioBridgePtr> m_bridges;
};

} // namespace Curl
} // namespace Net
} // namespace Tavrin
