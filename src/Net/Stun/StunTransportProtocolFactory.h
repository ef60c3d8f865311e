#pragma once

// Joins one UDP and one TCP transport factory under one I/O service: every
// operation goes to the side it names with that service. Either side may be null;
// a caller asks HasUdpFactory or HasTcpFactory before it uses it.

#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/IStunTransportProtocolTcpFactory.h"
#include "Net/Stun/IStunTransportProtocolUdpFactory.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolFactory : public IStunTransportProtocolFactory
{
public:
    // Made with boost::make_shared.
    StunTransportProtocolFactory(IO::io_service& service, const IStunTransportProtocolUdpFactoryPtr& udpFactory,
                                 const IStunTransportProtocolTcpFactoryPtr& tcpFactory);

    IO::io_service& GetIoService() override;
    void Stop() override;
    bool HasUdpFactory() override;
    bool HasTcpFactory() override;
    IStunTransportProtocolPtr CreateUdpTransport(const StunAddress& local, boost::system::error_code& error) override;
    IStunTransportProtocolPtr CreateUdpTransport(const StunEndPoint& local, boost::system::error_code& error) override;
    IStunTransportProtocolPtr CreateUdpTransportToRemote(const StunEndPoint& remote,
                                                         boost::system::error_code& error) override;
    IStunTransportProtocolPtr CreateUdpTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket) override;
    void AsyncCreateTcpTransport(const StunEndPoint& remote, const StunTransportConnectCompletion& completion) override;
    void AsyncCreateTcpTransport(const StunAddress& local, const StunEndPoint& remote,
                                 const StunTransportConnectCompletion& completion) override;
    void AsyncCreateTcpTransport(const StunEndPoint& local, const StunEndPoint& remote,
                                 const StunTransportConnectCompletion& completion) override;
    IStunTransportProtocolPtr CreateTcpTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket) override;

private:
    IO::io_service& m_service;
    const IStunTransportProtocolUdpFactoryPtr m_udpFactory;
    const IStunTransportProtocolTcpFactoryPtr m_tcpFactory;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
