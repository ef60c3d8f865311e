#pragma once

#include "Net/Stun/StunTransportError.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The transport error of a UDP receive or send that ended with error (null for
// success), its cause that error itself. Socket errors are told apart by name in the
// system category, where the socket layer reports them:
//  - the remote refused or reset (ECONNREFUSED, ECONNRESET, ECONNABORTED): scope
//    Remote, TransportBroken;
//  - the destination cannot be reached or is not allowed (ENETUNREACH, EHOSTUNREACH,
//    EPERM from a firewall, EACCES, EADDRNOTAVAIL, EAFNOSUPPORT): scope Remote,
//    TransportSendFailed, because one bad destination says nothing about the socket
//    and its other peers;
//  - the datagram is too long (EMSGSIZE): scope Message, MessageTooLarge;
//  - the system is short of buffers for the moment (ENOBUFS, EAGAIN): scope
//    Message, TransportSendFailed;
//  - anything else, in any category: scope Transport, TransportBroken.
StunTransportErrorPtr MakeUdpTransportError(const boost::system::error_code& error);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
