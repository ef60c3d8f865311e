#pragma once

#include "Net/Ice/IIceCandidatePairFwd.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Stun/IStunMessage.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Builds the Binding request of a check with the ICE attributes; the STUN client's
// layers add USERNAME, MESSAGE-INTEGRITY and FINGERPRINT when it is sent. Used
// under the agent's serialisation.
class IIceBindingRequestFactory : private boost::noncopyable
{
public:
    virtual ~IIceBindingRequestFactory() = default;

    // Later requests carry the new role.
    virtual void SetRole(IceAgentRole role) = 0;
    // A new request with a fresh transaction id.
    virtual Stun::IStunMessagePtr CreateBindingRequest(const IIceCandidatePairPtr& pair) = 0;
};

typedef boost::shared_ptr<IIceBindingRequestFactory> IIceBindingRequestFactoryPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
