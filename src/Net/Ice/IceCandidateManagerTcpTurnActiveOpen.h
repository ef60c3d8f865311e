#pragma once

#include "Net/Ice/IIceCandidateManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The manager of relayed TCP candidates that open their connections (Active and
// Simultaneous) through a TURN TCP allocation (RFC 6062). Their endpoint is the
// relayed one, which has a real port, so ids pass unchanged. Stateless.
class IceCandidateManagerTcpTurnActiveOpen : public IIceCandidateManager
{
public:
    Stun::StunProtocolType GetProtocolType() const override { return Stun::StunProtocolType::Tcp; }
    // A standard check when the data connection to the peer through the TURN server
    // exists and is registered; otherwise a check that asks the TURN client to
    // connect first.
    IIceCheckPtr CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair) override;
    Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr& transportManager,
                                         const Stun::StunTransportId& pairTransportId) override;
    Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr& transportManager,
                                             const Stun::StunTransportId& liveTransportId) override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
