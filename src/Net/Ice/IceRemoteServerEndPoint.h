#pragma once

#include "Net/Interfaces/TcpResolver.h"
#include "Net/Stun/StunEndPoint.h"

#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// One STUN or TURN server as the gatherers see it: a name to resolve, or the
// transport addresses it is known by. A server carries a query or at least one
// address.
class IceRemoteServerEndPoint
{
public:
    // By name: both addresses empty until the gatherer resolves the query.
    explicit IceRemoteServerEndPoint(const TcpResolverQueryPtr& query);
    // By address: no query.
    IceRemoteServerEndPoint(const boost::optional<Stun::StunEndPoint>& ipv4,
                            const boost::optional<Stun::StunEndPoint>& ipv6);

    const TcpResolverQueryPtr& GetQuery() const { return m_query; }
    const boost::optional<Stun::StunEndPoint>& GetIPv4() const { return m_ipv4; }
    const boost::optional<Stun::StunEndPoint>& GetIPv6() const { return m_ipv6; }

private:
    TcpResolverQueryPtr m_query;
    boost::optional<Stun::StunEndPoint> m_ipv4;
    boost::optional<Stun::StunEndPoint> m_ipv6;
};

typedef boost::shared_ptr<IceRemoteServerEndPoint> IceRemoteServerEndPointPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
