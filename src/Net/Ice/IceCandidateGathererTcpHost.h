#pragma once

#include "Net/Ice/IceCandidateGathererTcpHostBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// ICE-TCP host candidates on every ordinary interface address.
class IceCandidateGathererTcpHost : public IceCandidateGathererTcpHostBase
{
public:
    IceCandidateGathererTcpHost();

protected:
    IceCandidateType GetCandidateType() const override { return IceCandidateType::Host; }
    IceCandidateType GetPreferenceType() const override { return IceCandidateType::Host; }
    bool AcceptsAddress(const IceLocalAddress& address) const override;
};

typedef boost::shared_ptr<IceCandidateGathererTcpHost> IceCandidateGathererTcpHostPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
