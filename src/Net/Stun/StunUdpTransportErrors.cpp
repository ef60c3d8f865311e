/*
 * Sorts a UDP socket error by how far it reaches: one message, one remote or the whole transport.
 */
#include "Net/Stun/StunUdpTransportErrors.h"

#include <boost/make_shared.hpp>

#include <cerrno>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransportErrorPtr MakeUdpTransportError(const boost::system::error_code& error)
{
    if (!error)
        return StunTransportErrorPtr();
    // The widest reading stands unless a case below narrows it; a refusal or reset changes the
    // scope alone and keeps TransportBroken.
    StunTransportErrorScope scope = StunTransportErrorScope::Transport;
    StunFailureCode code = StunFailureCode::TransportBroken;
    // The numbers below mean these errors only in the system category; the same value in another
    // category is a different error.
    if (error.category() == boost::system::system_category())
    {
        switch (error.value())
        {
        case ECONNABORTED:
        case ECONNREFUSED:
        case ECONNRESET:
            scope = StunTransportErrorScope::Remote;
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EPERM:
        case EACCES:
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT:
            scope = StunTransportErrorScope::Remote;
            code = StunFailureCode::TransportSendFailed;
            break;
        case EMSGSIZE:
            scope = StunTransportErrorScope::Message;
            code = StunFailureCode::MessageTooLarge;
            break;
        case ENOBUFS:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names have one value, as on Linux, a second label would not compile.
        case EWOULDBLOCK:
#endif
            scope = StunTransportErrorScope::Message;
            code = StunFailureCode::TransportSendFailed;
            break;
        default:
            break;
        }
    }
    return boost::make_shared<StunTransportError>(scope, code, error);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
