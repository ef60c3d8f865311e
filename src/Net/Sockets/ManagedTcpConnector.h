#pragma once

#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <map>

namespace boost {
namespace asio {
namespace ip {
class tcp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace ip
} // namespace asio
} // namespace boost

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpSocket;
class TcpSocketCloser;

// Connects sockets, one endpoint per call, and keeps every socket whose connect is
// in flight so that Close() can stop them all at once.
class ManagedTcpConnector : public boost::enable_shared_from_this<ManagedTcpConnector>
{
public:
    typedef boost::function<void(const boost::system::error_code&)> ConnectHandler;

    static boost::shared_ptr<ManagedTcpConnector> Create();
    ~ManagedTcpConnector();

    // Connects socket to endpoint, opening it first for the endpoint's family when
    // it is not open. The handler runs once on an I/O thread of the socket's service
    // with the connect's result (ECANCELED when Close() came first), unless the
    // connector is gone by then: it is then never called. A connected socket stays
    // open and is no longer the connector's. Connecting a socket whose connect is
    // still in flight closes it first (the earlier connect ends with ECANCELED).
    void AsyncConnect(const boost::shared_ptr<TcpSocket>& socket,
                      const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>& endpoint,
                      const ConnectHandler& handler);

    // Closes every socket whose connect is in flight; their handlers get ECANCELED.
    // Any thread.
    void Close();

private:
    ManagedTcpConnector();

    static void OnConnect(const boost::weak_ptr<ManagedTcpConnector>& weakSelf,
                          const boost::shared_ptr<TcpSocket>& socket,
                          const boost::weak_ptr<TcpSocketCloser>& closer, const ConnectHandler& handler,
                          const boost::system::error_code& error);

    Utility::HierarchicalMutex m_mutex;
    std::map<boost::shared_ptr<TcpSocket>, boost::shared_ptr<TcpSocketCloser>> m_pending;
};

typedef boost::shared_ptr<ManagedTcpConnector> ManagedTcpConnectorPtr;

// A completion of a connect that calls method on its owner while the owner exists and
// does nothing once it is gone: a Utility::WeakMethod.
template <typename T>
using WeakTcpConnectHandler = Utility::WeakMethod<T, void (T::*)(const boost::system::error_code&)>;

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
