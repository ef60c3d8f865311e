/*
 * Passes listen, close and accept straight to a shared acceptor, and closes it on destruction even
 * if others still hold the pointer.
 */
#include "Net/Sockets/ManagedTcpAcceptor.h"

#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpSocket.h"

#include <cerrno>

namespace Tavrin {
namespace Net {
namespace Sockets {

ManagedTcpAcceptor::ManagedTcpAcceptor(const boost::shared_ptr<TcpAcceptor>& acceptor) : m_acceptor(acceptor) {}

ManagedTcpAcceptor::~ManagedTcpAcceptor()
{
    // A destructor has nobody to report to, and the error_code overload reports failure without
    // throwing.
    boost::system::error_code ignored;
    Close(ignored);
}

void ManagedTcpAcceptor::Listen(int backlog, boost::system::error_code& error)
{
    m_acceptor->listen(backlog, error);
}

void ManagedTcpAcceptor::Close(boost::system::error_code& error)
{
    m_acceptor->close(error);
}

void ManagedTcpAcceptor::AsyncAccept(TcpSocket& peer,
                                     const boost::function<void(const boost::system::error_code&)>& handler)
{
    // Asio keeps a reference to peer, which must stay valid until the handler runs.
    m_acceptor->async_accept(peer, handler);
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
