#pragma once

#include "Net/Ice/IIceCandidate.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

class IIceCandidateManager;
typedef boost::shared_ptr<IIceCandidateManager> IIceCandidateManagerPtr;

class IIceLocalCandidate;
typedef boost::shared_ptr<IIceLocalCandidate> IIceLocalCandidatePtr;

// A candidate this agent gathered: it knows the candidate it was derived from and
// the manager that owns its socket. Chains run toward the candidate made on the
// socket and never form cycles.
class IIceLocalCandidate : public virtual IIceCandidate
{
public:
    // The type whose preference and foundation letter its priority and foundation
    // were computed with (Tunneled for a candidate on a Teredo address, which is
    // signalled as Relayed).
    virtual IceCandidateType GetPreferenceType() const = 0;
    // The RFC 5245 base: for a reflexive candidate the candidate whose socket sends
    // for it, for every other one the candidate itself.
    virtual IIceLocalCandidatePtr GetBaseCandidate() const = 0;
    // The end of the chain: the candidate made on the local socket.
    virtual IIceLocalCandidatePtr GetRootCandidate() const = 0;
    virtual const IIceCandidateManagerPtr& GetCandidateManager() const = 0;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
