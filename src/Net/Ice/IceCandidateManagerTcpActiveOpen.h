#pragma once

#include "Net/Ice/IIceCandidateManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The manager of TCP host candidates that open their connections (Active and
// Simultaneous). A pair names such an end with port 9 until its connection exists;
// the live id takes the connection's local port. Stateless.
class IceCandidateManagerTcpActiveOpen : public IIceCandidateManager
{
public:
    Stun::StunProtocolType GetProtocolType() const override { return Stun::StunProtocolType::Tcp; }
    // Port 9 without a connection: a check that connects first. A real port: a
    // standard check on a route registered for the pair's local candidate, on which
    // the STUN transport layer opens the connection when the request is sent.
    IIceCheckPtr CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair) override;
    Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr& transportManager,
                                         const Stun::StunTransportId& pairTransportId) override;
    // The live id with local port 9.
    Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr& transportManager,
                                             const Stun::StunTransportId& liveTransportId) override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
