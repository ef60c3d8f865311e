#pragma once

// The TCP factory of the ICE STUN stack: every connection that stack connects, and
// every one the TCP host gatherer accepts, becomes a StunTransportProtocolIceTcpTls
// over a TcpStreamChannel of its socket, named "[StunTransportIceTcp local remote]".
//
// A connection whose endpoints can no longer be read (the peer reset it before the
// transport was made) yields no transport: its socket is closed and the caller gets
// the error.

#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"

namespace Tavrin {
namespace Net {
namespace Ice {

class StunTransportProtocolIceTcpFactory : public Stun::StunTransportProtocolTcpFactoryBase
{
public:
    // Made with boost::make_shared.
    StunTransportProtocolIceTcpFactory() = default;

protected:
    Stun::IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                            boost::system::error_code& error) override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
