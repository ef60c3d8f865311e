#pragma once

#include "Net/Ice/IIceCandidateManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The manager of TCP candidates that accept connections (Passive). The remote end
// of a pair with an active peer carries port 9 until the peer has connected; the
// live id takes the accepted connection's remote port. Stateless.
class IceCandidateManagerTcpPassiveOpen : public IIceCandidateManager
{
public:
    Stun::StunProtocolType GetProtocolType() const override { return Stun::StunProtocolType::Tcp; }
    // A check that fails at once while the peer has not connected (it must connect
    // to us); a standard check over the accepted connection afterwards.
    IIceCheckPtr CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair) override;
    Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr& transportManager,
                                         const Stun::StunTransportId& pairTransportId) override;
    // The live id with remote port 9.
    Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr& transportManager,
                                             const Stun::StunTransportId& liveTransportId) override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
