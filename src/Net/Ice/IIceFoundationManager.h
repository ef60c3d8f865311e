#pragma once

#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceTcpType.h"
#include "Net/Stun/StunAddress.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// Foundation texts: the type letter, the transport letters, the base address's
// index and the server address's index (0000 without a server). Callers pass the
// preference type of the candidate they are about to make. Safe from any thread.
class IIceFoundationManager : private boost::noncopyable
{
public:
    virtual ~IIceFoundationManager() = default;

    virtual std::string GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress) = 0;
    virtual std::string GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress,
                                      const Stun::StunAddress& serverAddress) = 0;
    virtual std::string GetFoundation(IceCandidateType type, IceTcpType tcpType,
                                      const Stun::StunAddress& baseAddress) = 0;
    virtual std::string GetFoundation(IceCandidateType type, IceTcpType tcpType, const Stun::StunAddress& baseAddress,
                                      const Stun::StunAddress& serverAddress) = 0;
};

typedef boost::shared_ptr<IIceFoundationManager> IIceFoundationManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
