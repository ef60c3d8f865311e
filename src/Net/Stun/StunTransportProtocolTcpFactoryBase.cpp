/*
 * Turns a connect request into a transport on a connected socket. The AsyncConnect overloads
 * differ only in the local endpoint they pass to Connect, which opens and configures a socket and
 * gives it to the shared connector; OnConnected then has the subclass build the transport.
 * CreateTransport enters at that last step with a socket connected elsewhere and reports failure
 * by exception, while the connect path reports it through the completion. The factory must be
 * owned by a shared_ptr before a connect starts, because the pending connect refers to it weakly.
 */
#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"

#include "Net/Sockets/AddressReuse.h"
#include "Net/Sockets/ManagedTcpConnector.h"
#include "Net/Sockets/TcpSocket.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransportProtocolTcpFactoryBase::StunTransportProtocolTcpFactoryBase()
    : m_connector(Sockets::ManagedTcpConnector::Create())
    , m_disableNagle(Utility::ConfigurationManager::Instance()->InternalGet(DisableNagleKey, true))
{
}

StunTransportProtocolTcpFactoryBase::~StunTransportProtocolTcpFactoryBase() = default;

void StunTransportProtocolTcpFactoryBase::Stop()
{
    m_connector->Close();
}

IStunTransportProtocolPtr
StunTransportProtocolTcpFactoryBase::CreateTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket)
{
    // The socket is used as it comes: the options set in Connect are applied only to sockets
    // opened there.
    boost::system::error_code error;
    const IStunTransportProtocolPtr transport = CreateTransportProtocol(socket, error);
    if (error)
        throw boost::system::system_error(error, "CreateTransport");
    return transport;
}

void StunTransportProtocolTcpFactoryBase::AsyncConnect(IO::io_service& service, const StunEndPoint& remote,
                                                       const StunTransportConnectCompletion& completion)
{
    // Without a local endpoint the bind is skipped, and the system picks both address and port
    // while connecting.
    Connect(service, boost::none, remote, completion);
}

void StunTransportProtocolTcpFactoryBase::AsyncConnect(IO::io_service& service, const StunAddress& local,
                                                       const StunEndPoint& remote,
                                                       const StunTransportConnectCompletion& completion)
{
    // Port 0 fixes the address but lets the system choose a free port at the bind.
    Connect(service, StunEndPoint(StunProtocolType::Tcp, local, 0), remote, completion);
}

void StunTransportProtocolTcpFactoryBase::AsyncConnect(IO::io_service& service, const StunEndPoint& local,
                                                       const StunEndPoint& remote,
                                                       const StunTransportConnectCompletion& completion)
{
    Connect(service, local, remote, completion);
}

void StunTransportProtocolTcpFactoryBase::Connect(IO::io_service& service, const boost::optional<StunEndPoint>& local,
                                                  const StunEndPoint& remote,
                                                  const StunTransportConnectCompletion& completion)
{
    const boost::shared_ptr<Sockets::TcpSocket> socket = boost::make_shared<Sockets::TcpSocket>(service);
    boost::asio::ip::tcp::endpoint target = remote.ToTcpEndpoint();
    boost::system::error_code error;
    // Opened for the remote's family: a local endpoint of the other family then
    // fails at the bind.
    socket->open(target.protocol(), error);
    // The option exists only for IPv6 sockets and has to be set before the bind. From here on each
    // step runs only if those before it succeeded, so error keeps the first failure.
    if (!error && target.address().is_v6())
        socket->set_option(boost::asio::ip::v6_only(true), error);
    // Address reuse affects only a later bind, so it has to come before it.
    if (!error)
        Sockets::SetReuseAddress(*socket, true, error);
    if (!error)
        socket->set_option(boost::asio::ip::tcp::no_delay(m_disableNagle), error);
    if (!error && local)
        socket->bind(local->ToTcpEndpoint(), error);
    if (error)
    {
        // A setup failure is posted, so the completion does not run inside AsyncConnect. The
        // socket has no other owner here and closes on return.
        boost::asio::post(service, boost::bind(completion, error, IStunTransportProtocolPtr()));
        return;
    }
    // A link-local remote is reached through the interface of the local address.
    if (local && target.address().is_v6() && target.address().to_v6().is_link_local())
    {
        const boost::asio::ip::address localAddress = local->ToTcpEndpoint().address();
        if (localAddress.is_v6())
        {
            // The address is a copy, changed and then written back to target. The local scope id
            // replaces the one the remote carried: with local scope 3, a remote with scope 0 is
            // connected through interface 3.
            boost::asio::ip::address_v6 address = target.address().to_v6();
            address.scope_id(localAddress.to_v6().scope_id());
            target.address(address);
        }
    }
    // The bound handler owns the socket, which keeps it open during the connect and available to
    // OnConnected. The weak method passes the factory as _1 and the result as _2.
    m_connector->AsyncConnect(
        socket, target,
        Utility::MakeWeakMethod(shared_from_this(),
                                boost::bind(&StunTransportProtocolTcpFactoryBase::OnConnected, boost::placeholders::_1,
                                            socket, completion, boost::placeholders::_2)));
}

void StunTransportProtocolTcpFactoryBase::OnConnected(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                      const StunTransportConnectCompletion& completion,
                                                      const boost::system::error_code& error)
{
    if (error)
        return completion(error, IStunTransportProtocolPtr());
    boost::system::error_code createError;
    const IStunTransportProtocolPtr transport = CreateTransportProtocol(socket, createError);
    // A transport is handed over only with a clear error; if its creation failed, the pointer is
    // forced to null whatever the subclass returned.
    completion(createError, createError ? IStunTransportProtocolPtr() : transport);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
