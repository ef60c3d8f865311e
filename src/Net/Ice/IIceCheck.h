#pragma once

#include "IO/Chrono.h"
#include "Net/Ice/IIceCandidatePairFwd.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

class IIceCheck;
typedef boost::shared_ptr<IIceCheck> IIceCheckPtr;

// One connectivity check on a pair, made by the pair's local candidate manager and
// started once by the pair. It reports its outcome once through the check
// context's handler: OnTransportFailure then OnCheckFailed when the request failed
// in the STUN client.
class IIceCheck : private boost::noncopyable
{
public:
    virtual ~IIceCheck() = default;

    // The pair under test, held weakly: empty once the pair is gone.
    virtual IIceCandidatePairPtr GetPair() const = 0;
    // When the check was made.
    virtual Chrono::steady_clock::time_point GetStartTime() const = 0;
    virtual void Start() = 0;
    // One more transmission of the request, when the check has one.
    virtual void Retransmit() = 0;
    // Whether check is this check or the inner check that this one runs, so that a
    // pair can tell a result of its current check from one of an earlier check.
    virtual bool IsTransaction(const IIceCheckPtr& check) const = 0;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
