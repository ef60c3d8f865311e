#include "Net/Stun/StunClientServerBase.h"

#include "Utility/Threading/LockLevel.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientServerBase::StunClientServerBase(const IStunProtocolPtr& protocol,
                                           const IStunTransportManagerPtr& transportManager,
                                           const IStunTransportProtocolFactoryPtr& transportProtocolFactory,
                                           bool stopTransportsOnStop)
    : m_ioService(transportProtocolFactory->GetIoService())
    , m_transportManager(transportManager)
    , m_transportProtocolFactory(transportProtocolFactory)
    , m_destination(boost::make_shared<StunPacketRouterDestination>(protocol, transportProtocolFactory))
    , m_stopTransportsOnStop(stopTransportsOnStop)
{
}

void StunClientServerBase::Stop()
{
    m_transportProtocolFactory->Stop();
    if (m_stopTransportsOnStop)
        m_transportManager->StopDestination(m_destination->GetProtocol());
}

IO::io_service& StunClientServerBase::GetIoServiceImpl()
{
    return m_ioService;
}

int StunClientServerBase::GetLockLevelImpl()
{
    // Above the transport manager's level, so that an engine-level object may call
    // these operations while it holds its own lock.
    return Net::NetLockLevel(2000);
}

IStunTransportProtocolFactoryPtr StunClientServerBase::GetTransportProtocolFactoryImpl()
{
    return m_transportProtocolFactory;
}

void StunClientServerBase::AddHalfRouteImpl(const StunEndPoint& local, std::uint16_t routeTag)
{
    m_transportManager->AddHalfRoute(local, m_destination, routeTag);
}

void StunClientServerBase::AddFullRouteImpl(const StunTransportId& transportId, std::uint16_t routeTag)
{
    m_transportManager->AddFullRoute(transportId, m_destination, routeTag);
}

void StunClientServerBase::RemoveHalfRouteImpl(const StunEndPoint& local)
{
    m_transportManager->RemoveHalfRoute(local);
}

void StunClientServerBase::RemoveFullRouteImpl(const StunTransportId& transportId)
{
    m_transportManager->RemoveFullRoute(transportId);
}

void StunClientServerBase::ReclaimHalfRouteImpl(const StunEndPoint& local, const StunReclaimCompletion& completion)
{
    m_transportManager->ReclaimHalfRoute(local, completion);
}

void StunClientServerBase::ReclaimFullRouteImpl(const StunTransportId& transportId, const StunReclaimCompletion& completion)
{
    m_transportManager->ReclaimFullRoute(transportId, completion);
}

void StunClientServerBase::AddUdpTransportImpl(const IStunTransportProtocolPtr& transport)
{
    m_transportManager->AddUdpTransport(transport);
}

void StunClientServerBase::AddTcpTransportImpl(const IStunTransportProtocolPtr& transport)
{
    m_transportManager->AddTcpTransport(transport);
}

void StunClientServerBase::AddHalfRouteApplicationDataImpl(const StunEndPoint& local)
{
    m_transportManager->AddHalfRouteApplicationData(local);
}

void StunClientServerBase::RemoveHalfRouteApplicationDataImpl(const StunEndPoint& local)
{
    m_transportManager->RemoveHalfRouteApplicationData(local);
}

void StunClientServerBase::AsyncReceiveFromHalfRouteImpl(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer, const StunReceiveFromCompletion& completion)
{
    m_transportManager->AsyncReceiveFromHalfRoute(local, buffer, completion);
}

void StunClientServerBase::AsyncSendToHalfRouteImpl(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote, const StunIoCompletion& completion)
{
    m_transportManager->AsyncSendToHalfRoute(local, buffer, remote, completion);
}

void StunClientServerBase::CloseHalfRouteImpl(const StunEndPoint& local)
{
    m_transportManager->CloseHalfRoute(local);
}

void StunClientServerBase::AbortHalfRouteImpl(const StunEndPoint& local)
{
    m_transportManager->AbortHalfRoute(local);
}

void StunClientServerBase::AddApplicationDataRouteImpl(const StunTransportId& transportId)
{
    m_transportManager->AddApplicationDataRoute(transportId);
}

void StunClientServerBase::RemoveApplicationDataRouteImpl(const StunTransportId& transportId)
{
    m_transportManager->RemoveApplicationDataRoute(transportId);
}

std::size_t StunClientServerBase::GetMaxMessageSizeImpl(const StunTransportId& transportId)
{
    return m_transportManager->GetMaxMessageSize(transportId);
}

void StunClientServerBase::AsyncReceiveDatagramImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion)
{
    m_transportManager->AsyncReceiveDatagram(transportId, buffer, completion);
}

void StunClientServerBase::AsyncSendDatagramImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion)
{
    m_transportManager->AsyncSendDatagram(transportId, buffer, completion);
}

void StunClientServerBase::AsyncReadSomeImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion)
{
    m_transportManager->AsyncReadSome(transportId, buffer, completion);
}

void StunClientServerBase::AsyncWriteSomeImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion)
{
    m_transportManager->AsyncWriteSome(transportId, buffer, completion);
}

void StunClientServerBase::AsyncShutdownWriteImpl(const StunTransportId& transportId, const StunShutdownCompletion& completion)
{
    m_transportManager->AsyncShutdownWrite(transportId, completion);
}

void StunClientServerBase::CloseImpl(const StunTransportId& transportId)
{
    m_transportManager->Close(transportId);
}

void StunClientServerBase::AbortImpl(const StunTransportId& transportId)
{
    m_transportManager->Abort(transportId);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
