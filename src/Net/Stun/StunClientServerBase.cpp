/*
 * Binds an engine's protocol to a transport manager. The constructor makes one destination from
 * the protocol and the transport protocol factory, and the route operations hand the manager that
 * same object along with the caller's end point or transport id. Stopping goes through the factory
 * first and then, if so configured, through the manager.
 */
#include "Net/Stun/StunClientServerBase.h"

#include "Utility/Threading/LockLevel.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The static is set up on the first call, which the language makes thread-safe, and later calls
// return the same string.
const std::string& StunClientServerBase::GetSoftwareName()
{
    // Never destroyed: an engine may still send from a thread that outlives the
    // static destructors.
    static const std::string* const software = new std::string("Tavrin STUN V1.0 C++");
    return *software;
}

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

// With the flag off, the manager's transports are left alone, which suits a caller that goes on
// using them after this engine stops.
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

void StunClientServerBase::AddHalfRouteImpl(const StunEndPoint& local, StunRouteOptions options)
{
    m_transportManager->AddHalfRoute(local, m_destination, options);
}

void StunClientServerBase::AddFullRouteImpl(const StunTransportId& transportId, StunRouteOptions options)
{
    m_transportManager->AddFullRoute(transportId, m_destination, options);
}

void StunClientServerBase::RemoveHalfRouteImpl(const StunEndPoint& local)
{
    // Has to name the destination that AddHalfRouteImpl registered; one built afresh would be a
    // different object.
    m_transportManager->RemoveHalfRoute(local, m_destination);
}

void StunClientServerBase::RemoveFullRouteImpl(const StunTransportId& transportId)
{
    m_transportManager->RemoveFullRoute(transportId, m_destination);
}

IStunTransportManager& StunClientServerBase::GetRouteOwner()
{
    // The reference stays valid because m_transportManager holds the manager for as long as this
    // object exists.
    return *m_transportManager;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
