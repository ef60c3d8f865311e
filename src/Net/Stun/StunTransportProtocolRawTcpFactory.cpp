#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

IStunTransportProtocolPtr
StunTransportProtocolRawTcpFactory::CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                            boost::system::error_code& error)
{
    // A peer that reset at once leaves endpoints that cannot be read: that is the
    // connect's failure, not an exception out of its completion.
    const boost::asio::ip::tcp::endpoint localEndpoint = socket->local_endpoint(error);
    if (error)
        return IStunTransportProtocolPtr();
    const boost::asio::ip::tcp::endpoint remoteEndpoint = socket->remote_endpoint(error);
    if (error)
        return IStunTransportProtocolPtr();
    const StunEndPoint local(localEndpoint);
    StunEndPoint remote(remoteEndpoint);
    remote.ClearScopeId();
    return boost::make_shared<StunTransportProtocolRawTcpTls>(
        boost::make_shared<Sockets::TcpStreamChannel>(socket, 0), local, remote,
        "[StunTransportRawTcp " + local.ToString() + " " + remote.ToString() + "]");
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
