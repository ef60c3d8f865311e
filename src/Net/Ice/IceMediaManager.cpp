/*
 * Keeps the connected media components by stream and component id and hands them out as message or
 * stream channels. AddConnectedComponent fills the map and the queries go through Find, so an
 * unknown pair of ids gives false or a null channel rather than an error.
 */
#include "Net/Ice/IceMediaManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceMediaManager::IceMediaManager(const Stun::IStunClientPtr& stunClient) : m_stunClient(stunClient) {}

IceConnectedMediaComponentPtr IceMediaManager::Find(int streamId, int componentId) const
{
    const auto found = m_components.find(std::make_pair(streamId, componentId));
    return found == m_components.end() ? IceConnectedMediaComponentPtr() : found->second;
}

// False for an unconnected component as well as for one on another protocol, so a false
// IsMessageComponent does not mean that the component is a stream.
bool IceMediaManager::HasTransport(int streamId, int componentId, Stun::StunProtocolType protocol) const
{
    const IceConnectedMediaComponentPtr component = Find(streamId, componentId);
    return component && component->GetTransportId().GetProtocolType() == protocol;
}

bool IceMediaManager::IsComponentConnected(int streamId, int componentId) const
{
    return static_cast<bool>(Find(streamId, componentId));
}

bool IceMediaManager::IsMessageComponent(int streamId, int componentId) const
{
    return HasTransport(streamId, componentId, Stun::StunProtocolType::Udp);
}

bool IceMediaManager::IsStreamComponent(int streamId, int componentId) const
{
    return HasTransport(streamId, componentId, Stun::StunProtocolType::Tcp);
}

// The transport plays no part here; IsMessageComponent is what tells whether the component runs
// over UDP.
IO::Channels::IMessageChannelPtr IceMediaManager::GetMessageChannel(int streamId, int componentId) const
{
    return Find(streamId, componentId);
}

IO::Channels::IStreamChannelPtr IceMediaManager::GetStreamChannel(int streamId, int componentId) const
{
    return Find(streamId, componentId);
}

void IceMediaManager::AddConnectedComponent(int streamId, int componentId,
                                            const Stun::StunChannelApplicationDataPtr& applicationData)
{
    // A second call for the same ids replaces the earlier component in the map.
    m_components[std::make_pair(streamId, componentId)] =
        IceConnectedMediaComponent::Create(m_stunClient, applicationData);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
