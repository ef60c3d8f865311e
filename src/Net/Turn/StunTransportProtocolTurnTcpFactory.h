#pragma once

// Makes StunTransportProtocolTurnTcpTls transports on the connections its base opens,
// each over a TcpStreamChannel of its socket: the TCP factory of the TURN stack, so
// that a control connection to a TURN server carries ChannelData beside STUN.

#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"

namespace Tavrin {
namespace Net {
namespace Turn {

class StunTransportProtocolTurnTcpFactory : public Stun::StunTransportProtocolTcpFactoryBase
{
public:
    // Made with boost::make_shared.
    StunTransportProtocolTurnTcpFactory() = default;

protected:
    Stun::IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                            boost::system::error_code& error) override;
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
