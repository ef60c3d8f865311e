#pragma once

#include "Net/Stun/IStunClientServerBase.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunPacketRouterDestination.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The base part of the client and server engines: every route goes to the shared
// transport manager with this engine's destination, so that STUN packets on the route
// reach this engine's protocol. Fields never change after construction: no lock.
class StunClientServerBase : public virtual IStunClientServerBase
{
public:
    // Does nothing; the engines call it from their own Start.
    void Start() {}
    // Stops the factory and, with stopTransportsOnStop, aborts every transport that
    // has a route to this engine's protocol (the routes stay registered).
    void Stop();

protected:
    StunClientServerBase(const IStunProtocolPtr& protocol, const IStunTransportManagerPtr& transportManager,
                         const IStunTransportProtocolFactoryPtr& transportProtocolFactory, bool stopTransportsOnStop);
    ~StunClientServerBase() override = default;

    IO::io_service& GetIoServiceImpl() override;
    int GetLockLevelImpl() override;
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override;
    void AddHalfRouteImpl(const StunEndPoint& local, std::uint16_t routeTag) override;
    void AddFullRouteImpl(const StunTransportId& transportId, std::uint16_t routeTag) override;
    void RemoveHalfRouteImpl(const StunEndPoint& local) override;
    void RemoveFullRouteImpl(const StunTransportId& transportId) override;
    void ReclaimHalfRouteImpl(const StunEndPoint& local, const StunReclaimCompletion& completion) override;
    void ReclaimFullRouteImpl(const StunTransportId& transportId, const StunReclaimCompletion& completion) override;
    void AddUdpTransportImpl(const IStunTransportProtocolPtr& transport) override;
    void AddTcpTransportImpl(const IStunTransportProtocolPtr& transport) override;
    void AddHalfRouteApplicationDataImpl(const StunEndPoint& local) override;
    void RemoveHalfRouteApplicationDataImpl(const StunEndPoint& local) override;
    void AsyncReceiveFromHalfRouteImpl(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer, const StunReceiveFromCompletion& completion) override;
    void AsyncSendToHalfRouteImpl(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote, const StunIoCompletion& completion) override;
    void CloseHalfRouteImpl(const StunEndPoint& local) override;
    void AbortHalfRouteImpl(const StunEndPoint& local) override;
    void AddApplicationDataRouteImpl(const StunTransportId& transportId) override;
    void RemoveApplicationDataRouteImpl(const StunTransportId& transportId) override;
    std::size_t GetMaxMessageSizeImpl(const StunTransportId& transportId) override;
    void AsyncReceiveDatagramImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) override;
    void AsyncSendDatagramImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) override;
    void AsyncReadSomeImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) override;
    void AsyncWriteSomeImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) override;
    void AsyncShutdownWriteImpl(const StunTransportId& transportId, const StunShutdownCompletion& completion) override;
    void CloseImpl(const StunTransportId& transportId) override;
    void AbortImpl(const StunTransportId& transportId) override;

private:
    IO::io_service& m_ioService;
    IStunTransportManagerPtr m_transportManager;
    IStunTransportProtocolFactoryPtr m_transportProtocolFactory;
    boost::shared_ptr<StunPacketRouterDestination> m_destination;
    bool m_stopTransportsOnStop;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
