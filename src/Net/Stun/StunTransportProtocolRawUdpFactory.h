#pragma once

// Makes StunTransportProtocolRawUdp transports on the sockets its base binds.

#include "Net/Stun/StunTransportProtocolUdpFactoryBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolRawUdpFactory : public StunTransportProtocolUdpFactoryBase
{
protected:
    IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::UdpSocket>& socket) override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
