/*
 * Switches address sharing on or off for a socket, the socket and acceptor overloads passing their
 * native handle to the one function that calls setsockopt. The support flag is separate,
 * process-wide state that the setters do not consult, so turning it off changes what callers are
 * told and not what the setters do.
 */
#include "Net/Sockets/AddressReuse.h"

#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpSocket.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace Tavrin {
namespace Net {
namespace Sockets {

namespace {

std::atomic<bool> reuseAddressSupported{true};

} // namespace

bool IsReuseAddressSupported()
{
    return reuseAddressSupported.load();
}

void SetReuseAddressSupported(bool supported)
{
    reuseAddressSupported.store(supported);
}

void SetReuseAddress(int nativeHandle, bool enable, boost::system::error_code& error)
{
    error.clear();
    const int value = enable ? 1 : 0;
    // No rollback: if the second option fails, the first keeps the value just set.
    for (const int option : {SO_REUSEADDR, SO_REUSEPORT})
    {
        if (::setsockopt(nativeHandle, SOL_SOCKET, option, &value, sizeof value) != 0)
        {
            error.assign(errno, boost::system::system_category());
            return;
        }
    }
}

void SetReuseAddress(TcpSocket& socket, bool enable, boost::system::error_code& error)
{
    SetReuseAddress(socket.native_handle(), enable, error);
}

void SetReuseAddress(TcpAcceptor& acceptor, bool enable, boost::system::error_code& error)
{
    SetReuseAddress(acceptor.native_handle(), enable, error);
}

void SetExclusiveAddressUse(TcpSocket&, bool, boost::system::error_code& error)
{
    error.clear();
}

void SetExclusiveAddressUse(TcpAcceptor&, bool, boost::system::error_code& error)
{
    error.clear();
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
