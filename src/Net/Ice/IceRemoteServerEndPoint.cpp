/*
 * Stores what the gatherers know of a server: the by-name constructor leaves both addresses empty,
 * the by-address one leaves the query null, and neither checks its arguments.
 */
#include "Net/Ice/IceRemoteServerEndPoint.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceRemoteServerEndPoint::IceRemoteServerEndPoint(const TcpResolverQueryPtr& query) : m_query(query) {}

IceRemoteServerEndPoint::IceRemoteServerEndPoint(const boost::optional<Stun::StunEndPoint>& ipv4,
                                                 const boost::optional<Stun::StunEndPoint>& ipv6)
    : m_ipv4(ipv4), m_ipv6(ipv6)
{
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
