#pragma once

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunTransportManager.h"
#include "Net/Stun/StunClientServerBaseForwarder.h"
#include "Net/Stun/StunPacketRouterDestination.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The base part of the client and server engines: every route goes to the shared
// transport manager with this engine's destination, so that STUN packets on the route
// reach this engine's protocol. Fields never change after construction: no lock.
class StunClientServerBase : public StunClientServerBaseForwarder<IStunTransportManager>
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

    // The SOFTWARE value the client puts in its requests and the server in its
    // responses, made once so that setting it builds no string per message.
    static const std::string& GetSoftwareName();

    IO::io_service& GetIoServiceImpl() override;
    int GetLockLevelImpl() override;
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override;
    void AddHalfRouteImpl(const StunEndPoint& local, StunRouteOptions options) override;
    void AddFullRouteImpl(const StunTransportId& transportId, StunRouteOptions options) override;
    void RemoveHalfRouteImpl(const StunEndPoint& local) override;
    void RemoveFullRouteImpl(const StunTransportId& transportId) override;
    IStunTransportManager& GetRouteOwner() override;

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
