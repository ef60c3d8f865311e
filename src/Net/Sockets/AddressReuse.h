#pragma once

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpAcceptor;
class TcpSocket;

// Whether several sockets may bind one local address and port here: true, unless a
// test turned it off through SetReuseAddressSupported.
bool IsReuseAddressSupported();

// Test seam: makes IsReuseAddressSupported answer the given value, so that the branches
// of platforms without address reuse (ICE-TCP's port-9 active candidates) can be run
// here. Process-wide; a test sets it back when it ends.
void SetReuseAddressSupported(bool supported);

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
