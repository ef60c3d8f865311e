#pragma once

// Makes StunTransportProtocolRawTcpTls transports on the connections its base opens,
// each over a TcpStreamChannel of its socket.

#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolRawTcpFactory : public StunTransportProtocolTcpFactoryBase
{
public:
    // Made with boost::make_shared.
    StunTransportProtocolRawTcpFactory() = default;

protected:
    IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                      boost::system::error_code& error) override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
