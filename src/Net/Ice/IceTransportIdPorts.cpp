/*
 * Builds changed copies and leaves the given id alone: WithRemotePort with port 9 turns a remote
 * port 50000 into 9 and keeps the local end.
 */
#include "Net/Ice/IceTransportIdPorts.h"

namespace Tavrin {
namespace Net {
namespace Ice {

Stun::StunTransportId WithLocalPort(const Stun::StunTransportId& id, std::uint16_t port)
{
    return Stun::StunTransportId(Stun::StunEndPoint(id.local.GetProtocol(), id.local.GetAddress(), port), id.remote);
}

Stun::StunTransportId WithRemotePort(const Stun::StunTransportId& id, std::uint16_t port)
{
    return Stun::StunTransportId(id.local, Stun::StunEndPoint(id.remote.GetProtocol(), id.remote.GetAddress(), port));
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
