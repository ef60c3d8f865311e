#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"

#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

IStunTransportProtocolPtr
StunTransportProtocolRawUdpFactory::CreateTransportProtocol(const boost::shared_ptr<Sockets::UdpSocket>& socket)
{
    boost::system::error_code error;
    const boost::asio::ip::udp::endpoint bound = socket->local_endpoint(error);
    if (error)
        throw boost::system::system_error(error, "local_endpoint");
    // The scope id stays as the system reports it: a link-local socket needs it.
    const StunEndPoint local(bound);
    return boost::make_shared<StunTransportProtocolRawUdp>(
        boost::make_shared<Sockets::Datagrams::GenericDatagramTransmitter<Sockets::UdpSocket>>(socket), local,
        "[StunTransportRawUdp " + local.ToString() + "]");
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
