/*
 * Keeps one address under a mutex and replaces it as connections come and go. Create builds the
 * manager from the configured type and id and subscribes it; from then on the mediator's events
 * write the address, and GetOurAddress hands out a copy.
 */
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"

#include "Utility/Threading/ScopedLock.h"


namespace Tavrin {
namespace Endpoint {

boost::shared_ptr<OurEndpointAddressManager> OurEndpointAddressManager::Create(
    const IEndpointEventMediatorPtr& mediator, const EndpointNetworkConfiguration& configuration)
{
    // Subscribing waits until a shared pointer owns the manager, because the slots need one to
    // track; the constructor could not supply it.
    const boost::shared_ptr<OurEndpointAddressManager> manager(new OurEndpointAddressManager(configuration));
    // The slots capture the plain pointer, since a captured shared pointer would let the
    // subscription itself keep the manager alive.
    OurEndpointAddressManager* raw = manager.get();
    mediator->SubscribeConnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::ConnectedSignature>(
            [raw](const EndpointAddress& ours, const Net::WebSocketUri& uri) { raw->OnConnected(ours, uri); }),
        manager));
    mediator->SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([raw]() { raw->OnDisconnected(); }), manager));
    return manager;
}

OurEndpointAddressManager::OurEndpointAddressManager(const EndpointNetworkConfiguration& configuration)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_address(configuration.type, configuration.id)
{
}

OurEndpointAddressManager::~OurEndpointAddressManager() = default;

EndpointAddress OurEndpointAddressManager::GetOurAddress()
{
    Threading::ScopedLock lock(m_mutex);
    return m_address;
}

void OurEndpointAddressManager::OnConnected(const EndpointAddress& ours, const Net::WebSocketUri&)
{
    Threading::ScopedLock lock(m_mutex);
    m_address = ours;
}

void OurEndpointAddressManager::OnDisconnected()
{
    Threading::ScopedLock lock(m_mutex);
    // Type and id stay as the last connected event gave them. Without an instance there is nothing
    // to drop, so a repeated disconnect changes nothing.
    if (!m_address.GetInstance().empty())
        m_address = EndpointAddress(m_address.GetType(), m_address.GetId());
}

} // namespace Endpoint
} // namespace Tavrin
