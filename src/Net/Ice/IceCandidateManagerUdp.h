#pragma once

#include "Net/Ice/IIceCandidateManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The manager of UDP host and relayed candidates: a UDP pair's transport id is
// already the live one. Stateless; one instance serves all of a gatherer's
// candidates.
class IceCandidateManagerUdp : public IIceCandidateManager
{
public:
    Stun::StunProtocolType GetProtocolType() const override { return Stun::StunProtocolType::Udp; }
    IIceCheckPtr CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair) override;
    Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr& transportManager,
                                         const Stun::StunTransportId& pairTransportId) override;
    Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr& transportManager,
                                             const Stun::StunTransportId& liveTransportId) override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
