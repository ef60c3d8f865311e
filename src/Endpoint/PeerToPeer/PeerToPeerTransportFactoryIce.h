#pragma once
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Makes the ICE transports of a session, each with a new agent of the same mode
// (0 UDP, 1 TCP, 2 both with UDP preferred, 3 both with TCP preferred) and the same
// server provider.
class PeerToPeerTransportFactoryIce : public IPeerToPeerTransportFactory
{
public:
    PeerToPeerTransportFactoryIce(std::uint32_t mode, const PeerToPeerTransportIce::ServerInformationProvider& provider);
    // With the agents of the given factory (tests).
    PeerToPeerTransportFactoryIce(std::uint32_t mode, const PeerToPeerTransportIce::ServerInformationProvider& provider,
                                  const PeerToPeerTransportIce::AgentFactory& agentFactory);

    std::uint32_t GetMode() const { return m_mode; }

private:
    Utility::Utf8String GetNameImpl() const override;
    Utility::Utf8String GetDisplayNameImpl() const override;
    IPeerToPeerTransportPtr CreateImpl(IO::io_service& service, PeerToPeerSessionRole role) override;

    const std::uint32_t m_mode;
    const PeerToPeerTransportIce::ServerInformationProvider m_provider;
    const PeerToPeerTransportIce::AgentFactory m_agentFactory;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
