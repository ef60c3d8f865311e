/*
 * Makes one ICE transport per call from a stored mode and server provider, with the agent factory
 * as an optional third setting that selects the overload of PeerToPeerTransportIce::Create.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryIce.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerTransportFactoryIce::PeerToPeerTransportFactoryIce(
    std::uint32_t mode, const PeerToPeerTransportIce::ServerInformationProvider& provider)
    : m_mode(mode), m_provider(provider)
{
}

PeerToPeerTransportFactoryIce::PeerToPeerTransportFactoryIce(
    std::uint32_t mode, const PeerToPeerTransportIce::ServerInformationProvider& provider,
    const PeerToPeerTransportIce::AgentFactory& agentFactory)
    : m_mode(mode), m_provider(provider), m_agentFactory(agentFactory)
{
}

Utility::Utf8String PeerToPeerTransportFactoryIce::GetNameImpl() const
{
    return "ICE";
}

Utility::Utf8String PeerToPeerTransportFactoryIce::GetDisplayNameImpl() const
{
    return "ICE";
}

IPeerToPeerTransportPtr PeerToPeerTransportFactoryIce::CreateImpl(IO::io_service& service,
                                                                  PeerToPeerSessionRole role)
{
    // The constructor without an agent factory leaves this member empty, and so does passing an
    // empty one. Both cases take the shorter Create, which supplies its own factory, since an
    // empty one could not be called.
    if (m_agentFactory)
        return PeerToPeerTransportIce::Create(service, m_mode, role, m_provider, m_agentFactory);
    return PeerToPeerTransportIce::Create(service, m_mode, role, m_provider);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
