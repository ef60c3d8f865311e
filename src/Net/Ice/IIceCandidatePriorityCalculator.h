#pragma once

#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceTcpType.h"
#include "Net/Stun/StunAddress.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// Candidate priorities: RFC 5245 for UDP, RFC 6544 for TCP. Stateless over
// immutable tables, so it may be called from any thread.
class IIceCandidatePriorityCalculator : private boost::noncopyable
{
public:
    virtual ~IIceCandidatePriorityCalculator() = default;

    virtual bool HasLocalPreference(const Stun::StunAddress& address) const = 0;
    virtual std::uint32_t ComputeUdpPriority(std::uint32_t componentId, IceCandidateType type,
                                             const Stun::StunAddress& address) const = 0;
    virtual std::uint32_t ComputeTcpPriority(std::uint32_t componentId, IceCandidateType type,
                                             const Stun::StunAddress& address, IceTcpType tcpType) const = 0;
};

typedef boost::shared_ptr<IIceCandidatePriorityCalculator> IIceCandidatePriorityCalculatorPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
