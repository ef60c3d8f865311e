#pragma once

#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IIceTransportManagerFwd.h"
#include "Net/Ice/IceCheckContextFwd.h"
#include "Net/Stun/StunProtocolType.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

class IIceCandidateManager;
typedef boost::shared_ptr<IIceCandidateManager> IIceCandidateManagerPtr;

// Owns the socket of local candidates and makes their checks. A pair names its
// transport with port 9 for an actively opening TCP end, which has no port until
// its connection exists; the manager maps between that form and the live id.
class IIceCandidateManager : private boost::noncopyable
{
public:
    virtual ~IIceCandidateManager() = default;

    virtual Stun::StunProtocolType GetProtocolType() const = 0;
    // A new check, not yet started.
    virtual IIceCheckPtr CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair) = 0;
    // The live transport id of a pair's id, before anything is sent.
    virtual Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr& transportManager,
                                                 const Stun::StunTransportId& pairTransportId) = 0;
    // The pair's form of a live id, to find the pair of a request or response.
    virtual Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr& transportManager,
                                                     const Stun::StunTransportId& liveTransportId) = 0;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
