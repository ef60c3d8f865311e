#include "Net/Sockets/ManagedTcpConnector.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpSocketCloser.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

boost::shared_ptr<ManagedTcpConnector> ManagedTcpConnector::Create()
{
    return boost::shared_ptr<ManagedTcpConnector>(new ManagedTcpConnector());
}

ManagedTcpConnector::ManagedTcpConnector() : m_mutex(TAVRIN_SOURCE_LOCATION, 0) {}

ManagedTcpConnector::~ManagedTcpConnector()
{
    // The sockets still connecting are closed; their completions find no connector
    // and call nothing.
    Close();
}

void ManagedTcpConnector::AsyncConnect(const boost::shared_ptr<TcpSocket>& socket,
                                       const boost::asio::ip::tcp::endpoint& endpoint, const ConnectHandler& handler)
{
    const boost::weak_ptr<ManagedTcpConnector> weakSelf = shared_from_this();
    const boost::shared_ptr<TcpSocketCloser> closer = boost::make_shared<TcpSocketCloser>(socket);
    // A former entry for the same socket is dropped outside the lock: its closer
    // closes the socket (ending the earlier connect with ECANCELED), and the socket is
    // opened anew below.
    boost::shared_ptr<TcpSocketCloser> former;
    {
        Threading::ScopedLock lock(m_mutex);
        boost::shared_ptr<TcpSocketCloser>& entry = m_pending[socket];
        former.swap(entry);
        entry = closer;
    }
    former.reset();

    const boost::weak_ptr<TcpSocketCloser> weakCloser = closer;
    auto completion = [weakSelf, socket, weakCloser, handler](const boost::system::error_code& error) {
        OnConnect(weakSelf, socket, weakCloser, handler, error);
    };
    if (!socket->is_open())
    {
        boost::system::error_code error;
        socket->open(endpoint.protocol(), error);
        if (error)
        {
            // Posted: handlers never run inside the call.
            boost::asio::post(socket->GetIOService(), [completion, error] { completion(error); });
            return;
        }
    }
    socket->async_connect(endpoint, completion);
}

void ManagedTcpConnector::OnConnect(const boost::weak_ptr<ManagedTcpConnector>& weakSelf,
                                    const boost::shared_ptr<TcpSocket>& socket,
                                    const boost::weak_ptr<TcpSocketCloser>& closer, const ConnectHandler& handler,
                                    const boost::system::error_code& error)
{
    const boost::shared_ptr<ManagedTcpConnector> self = weakSelf.lock();
    if (!self)
        return;
    {
        Threading::ScopedLock lock(self->m_mutex);
        // Only this connect's own entry: a later connect of the same socket has put a
        // closer of its own there, which must stay for Close() to reach.
        const auto it = self->m_pending.find(socket);
        if (it != self->m_pending.end() && it->second == closer.lock())
        {
            it->second->Release();
            self->m_pending.erase(it);
        }
    }
    handler(error);
}

void ManagedTcpConnector::Close()
{
    std::map<boost::shared_ptr<TcpSocket>, boost::shared_ptr<TcpSocketCloser>> pending;
    {
        Threading::ScopedLock lock(m_mutex);
        pending.swap(m_pending);
    }
    // The closers close their sockets here, outside the lock.
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
