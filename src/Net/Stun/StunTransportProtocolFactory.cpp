/*
 * Forwards each request for a transport to the UDP or the TCP side and adds the stored service,
 * except where the caller brings a socket of its own. Results, error codes and completions pass
 * through as the sides give them, and nothing is recorded about the transports made. Creation
 * calls use their side without testing the pointer, whereas Stop and the two queries accept a null
 * side.
 */
#include "Net/Stun/StunTransportProtocolFactory.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The service is kept by reference, so it must outlive this factory; the two sides are shared
// pointers, fixed here for the factory's life.
StunTransportProtocolFactory::StunTransportProtocolFactory(IO::io_service& service,
                                                           const IStunTransportProtocolUdpFactoryPtr& udpFactory,
                                                           const IStunTransportProtocolTcpFactoryPtr& tcpFactory)
    : m_service(service), m_udpFactory(udpFactory), m_tcpFactory(tcpFactory)
{
}

IO::io_service& StunTransportProtocolFactory::GetIoService()
{
    return m_service;
}

void StunTransportProtocolFactory::Stop()
{
    // Each side is tested alone: with a null UDP side the first call is skipped and the TCP side
    // is still stopped.
    if (m_udpFactory)
        m_udpFactory->Stop();
    if (m_tcpFactory)
        m_tcpFactory->Stop();
}

bool StunTransportProtocolFactory::HasUdpFactory()
{
    return static_cast<bool>(m_udpFactory);
}

bool StunTransportProtocolFactory::HasTcpFactory()
{
    return static_cast<bool>(m_tcpFactory);
}

IStunTransportProtocolPtr StunTransportProtocolFactory::CreateUdpTransport(const StunAddress& local,
                                                                           boost::system::error_code& error)
{
    return m_udpFactory->CreateTransport(m_service, local, error);
}

IStunTransportProtocolPtr StunTransportProtocolFactory::CreateUdpTransport(const StunEndPoint& local,
                                                                           boost::system::error_code& error)
{
    return m_udpFactory->CreateTransport(m_service, local, error);
}

IStunTransportProtocolPtr StunTransportProtocolFactory::CreateUdpTransportToRemote(const StunEndPoint& remote,
                                                                                   boost::system::error_code& error)
{
    return m_udpFactory->CreateTransportToRemote(m_service, remote, error);
}

IStunTransportProtocolPtr
StunTransportProtocolFactory::CreateUdpTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket)
{
    // The socket goes on alone, without m_service, so this call imposes no service on it.
    return m_udpFactory->CreateTransport(socket);
}

void StunTransportProtocolFactory::AsyncCreateTcpTransport(const StunEndPoint& remote,
                                                           const StunTransportConnectCompletion& completion)
{
    // Nothing is returned, so the outcome of the connect reaches the caller only through
    // completion.
    m_tcpFactory->AsyncConnect(m_service, remote, completion);
}

void StunTransportProtocolFactory::AsyncCreateTcpTransport(const StunAddress& local, const StunEndPoint& remote,
                                                           const StunTransportConnectCompletion& completion)
{
    // The type of local picks the overload: an address here, a full endpoint in the next one.
    m_tcpFactory->AsyncConnect(m_service, local, remote, completion);
}

void StunTransportProtocolFactory::AsyncCreateTcpTransport(const StunEndPoint& local, const StunEndPoint& remote,
                                                           const StunTransportConnectCompletion& completion)
{
    m_tcpFactory->AsyncConnect(m_service, local, remote, completion);
}

IStunTransportProtocolPtr
StunTransportProtocolFactory::CreateTcpTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket)
{
    return m_tcpFactory->CreateTransport(socket);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
