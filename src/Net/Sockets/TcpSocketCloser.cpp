/*
 * Guards a socket during setup: destruction closes it unless Release has emptied the guard.
 */
#include "Net/Sockets/TcpSocketCloser.h"

#include "Net/Sockets/TcpSocket.h"

namespace Tavrin {
namespace Net {
namespace Sockets {

TcpSocketCloser::TcpSocketCloser(const boost::shared_ptr<TcpSocket>& socket) : m_socket(socket) {}

TcpSocketCloser::~TcpSocketCloser()
{
    if (m_socket)
    {
        // The error_code overload keeps a failed close from throwing out of the destructor.
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
}

boost::shared_ptr<TcpSocket> TcpSocketCloser::Release()
{
    boost::shared_ptr<TcpSocket> socket;
    socket.swap(m_socket);
    return socket;
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
