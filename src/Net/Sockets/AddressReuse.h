#pragma once

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpAcceptor;
class TcpSocket;

// Whether SetReuseAddress does anything here: true.
bool IsReuseAddressSupported();

// Sets SO_REUSEADDR and then SO_REUSEPORT (level SOL_SOCKET) to enable. error is
// cleared first; a failing setsockopt leaves errno in error (system category) and the
// second option is then not tried.
void SetReuseAddress(TcpSocket& socket, bool enable, boost::system::error_code& error);
void SetReuseAddress(TcpAcceptor& acceptor, bool enable, boost::system::error_code& error);
void SetReuseAddress(int nativeHandle, bool enable, boost::system::error_code& error);

// Nothing to do here; clears error.
void SetExclusiveAddressUse(TcpSocket& socket, bool enable, boost::system::error_code& error);
void SetExclusiveAddressUse(TcpAcceptor& acceptor, bool enable, boost::system::error_code& error);

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
