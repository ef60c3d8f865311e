#pragma once

#include "Utility/Lifetime/WeakMethod.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpAcceptor;
class TcpSocket;

// Owns a listening socket (opened and bound by its user) and closes it when it goes.
// Made with boost::make_shared.
class ManagedTcpAcceptor
{
public:
    explicit ManagedTcpAcceptor(const boost::shared_ptr<TcpAcceptor>& acceptor);
    ~ManagedTcpAcceptor();

    ManagedTcpAcceptor(const ManagedTcpAcceptor&) = delete;
    ManagedTcpAcceptor& operator=(const ManagedTcpAcceptor&) = delete;

    // EBADF when the socket is not open.
    void Listen(int backlog, boost::system::error_code& error);
    void Close(boost::system::error_code& error);

    // Accepts the next connection into peer (not open). The handler runs once on an
    // I/O thread; operation aborted when the acceptor was closed meanwhile.
    void AsyncAccept(TcpSocket& peer, const boost::function<void(const boost::system::error_code&)>& handler);

    const boost::shared_ptr<TcpAcceptor>& GetAcceptor() const { return m_acceptor; }

private:
    const boost::shared_ptr<TcpAcceptor> m_acceptor;
};

// A completion of an accept that calls method on its owner while the owner exists and
// does nothing once it is gone: a Utility::WeakMethod.
template <typename T>
using WeakTcpAcceptHandler = Utility::WeakMethod<T, void (T::*)(const boost::system::error_code&)>;

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
