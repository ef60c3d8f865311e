/*
 * Builds the log text of a transport id at construction and orders ids by local endpoint first,
 * remote endpoint second.
 */
#include "Net/Stun/StunTransportId.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

std::string MakeText(const StunEndPoint& local, const StunEndPoint& remote)
{
    return std::string("[Stun") + (local.GetProtocol() == StunProtocolType::Udp ? "Udp" : "Tcp") + " " +
           local.ToString() + " " + remote.ToString() + "]";
}

} // namespace

// Members initialise in declaration order, so local and remote are ready before MakeText reads
// them for text.
StunTransportId::StunTransportId() : text(MakeText(local, remote)) {}

StunTransportId::StunTransportId(const StunEndPoint& local, const StunEndPoint& remote)
    : local(local), remote(remote), text(MakeText(local, remote))
{
}

bool StunTransportId::operator<(const StunTransportId& other) const
{
    if (local != other.local)
        return local < other.local;
    if (remote != other.remote)
        return remote < other.remote;
    return false;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
