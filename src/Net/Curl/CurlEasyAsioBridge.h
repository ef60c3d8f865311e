#pragma once

#include "IO/IOService.h"
#include "Net/Curl/CurlForward.h"
#include "Net/Curl/CurlTransferHandler.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <curl/curl.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <map>
#include <string>

namespace Tavrin {
namespace IO {
class IManagedTimer;
}
namespace Net {
namespace Sockets {
class TcpSocket;
}
namespace Curl {

class CurlEasyAsioBridge;
typedef boost::shared_ptr<CurlEasyAsioBridge> CurlEasyAsioBridgePtr;

// One attached transfer on the I/O runtime: its own multi handle, timer and table of
// sockets. libcurl's socket and timer requests become readiness waits and timer waits;
// their completions drive libcurl's socket action. Each wait is bound to the socket
// object it waits on, never to the descriptor number alone: inside one socket action
// libcurl may close a descriptor and open another under the same number. libcurl
// works on a duplicate of each socket's descriptor, ours stays with the socket
// object: either side may close its own without asking the other.
class CurlEasyAsioBridge : public boost::enable_shared_from_this<CurlEasyAsioBridge>, private boost::noncopyable
{
public:
    static CurlEasyAsioBridgePtr Create(IO::io_service& service, const CurlEasyPtr& easy,
                                        const TransferHandler& handler);

    CurlEasyAsioBridge(IO::io_service& service, const CurlEasyPtr& easy, const TransferHandler& handler);
    // Removes the easy handle from the multi handle, then cleans the multi handle up.
    ~CurlEasyAsioBridge();

    // Stores the multi handle and adds the easy handle to it.
    void Start(const CurlMultiPtr& multi);

    // From now on no completion enters libcurl and no result is posted. Waits for a
    // socket action in progress on another thread, so that when this returns libcurl
    // no longer calls the user's callbacks. Must not be called from inside one.
    void Detach();

    // After Detach: removes the easy handle from the multi handle and cleans the multi
    // handle up, while the back end still routes libcurl's close requests here. The
    // destructor does the same if this never ran.
    void Release();

    // The socket object behind libcurl's descriptor, or null.
    boost::shared_ptr<Sockets::TcpSocket> GetSocket(curl_socket_t descriptor);

    // libcurl's callbacks, routed here by the back end.
    int OnSocket(curl_socket_t socket, int what, void* socketPointer);
    int OnTimer(long timeoutMilliseconds);
    curl_socket_t OpenSocket(curlsocktype purpose, struct curl_sockaddr* address);
    // Closes libcurl's descriptor and our socket behind it; 1 for a descriptor that is
    // not in the table, which is left open.
    int CloseSocket(curl_socket_t socket);

    // Called with the transfer mutex held.
    void ProcessCompletedTransfers();

private:
    // A descriptor that libcurl watches without having opened it through us (the
    // threaded resolver's wake-up pipe): watched through a duplicate of its own.
    class ForeignDescriptor;

    struct SocketState
    {
        boost::shared_ptr<Sockets::TcpSocket> socket;
        boost::shared_ptr<ForeignDescriptor> foreign;
        bool wantRead = false;
        bool wantWrite = false;
        bool readWaitPending = false;
        bool writeWaitPending = false;

        // The object the waits are bound to.
        boost::shared_ptr<void> Identity() const;
    };

    typedef boost::weak_ptr<void> WaitIdentity;

    void OnSocketReadable(const boost::system::error_code& error, curl_socket_t socket, const WaitIdentity& identity);
    void OnSocketWritable(const boost::system::error_code& error, curl_socket_t socket, const WaitIdentity& identity);
    void OnSocketReady(bool read, const boost::system::error_code& error, curl_socket_t socket,
                       const WaitIdentity& identity);
    void OnTimerExpired(const boost::system::error_code& error);
    void StartWait(bool read, curl_socket_t socket, const SocketState& state);
    // Socket action under the transfer mutex; a libcurl failure ends the transfer.
    void DriveTransfer(curl_socket_t socket, int events);
    // The same, with the transfer mutex held by the caller.
    void DriveTransferLocked(curl_socket_t socket, int events);
    // Posts the handler once with the code.
    void CompleteTransfer(int code);

    Utility::HierarchicalMutex m_transferMutex;
    Utility::HierarchicalMutex m_timerMutex;
    Utility::HierarchicalMutex m_socketTableMutex;
    CurlEasyPtr m_easy;
    TransferHandler m_handler;
    boost::shared_ptr<IO::IManagedTimer> m_timer;
    std::string m_logPrefix;
    IO::io_service& m_service;
    std::map<curl_socket_t, SocketState> m_sockets;
    CurlMultiPtr m_multi;
    bool m_detached;
    std::atomic<bool> m_completed;
};

} // namespace Curl
} // namespace Net
} // namespace Tavrin
