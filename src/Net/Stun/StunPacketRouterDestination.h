#pragma once

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunProtocol;
class IStunTransportProtocolFactory;
typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;
typedef boost::shared_ptr<IStunTransportProtocolFactory> IStunTransportProtocolFactoryPtr;

// Where the STUN packets of a route go, and the factory that makes a transport for
// the route when a send needs one that does not exist yet. One per engine, handed
// with every route it registers.
class StunPacketRouterDestination
{
public:
    StunPacketRouterDestination(const IStunProtocolPtr& protocol, const IStunTransportProtocolFactoryPtr& factory);

    IStunProtocolPtr GetProtocol() const { return m_protocol; }
    IStunTransportProtocolFactoryPtr GetFactory() const { return m_factory; }

private:
    IStunProtocolPtr m_protocol;
    IStunTransportProtocolFactoryPtr m_factory;
};

typedef boost::shared_ptr<StunPacketRouterDestination> StunPacketRouterDestinationPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
