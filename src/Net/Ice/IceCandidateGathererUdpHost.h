#pragma once

#include "Net/Ice/IceCandidateGathererUdpHostBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Host candidates over UDP on every ordinary interface address.
class IceCandidateGathererUdpHost : public IceCandidateGathererUdpHostBase
{
public:
    IceCandidateGathererUdpHost();

protected:
    IceCandidateType GetCandidateType() const override { return IceCandidateType::Host; }
    IceCandidateType GetPreferenceType() const override { return IceCandidateType::Host; }
    bool AcceptsAddress(const IceLocalAddress& address) const override;
};

typedef boost::shared_ptr<IceCandidateGathererUdpHost> IceCandidateGathererUdpHostPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
