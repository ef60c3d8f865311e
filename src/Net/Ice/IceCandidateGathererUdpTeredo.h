#pragma once

#include "Net/Ice/IceCandidateGathererUdpHostBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// UDP candidates on Teredo addresses, whatever interface carries them: they are
// offered as relayed, since the tunnel's server relays them, with the tunnelled preference.
class IceCandidateGathererUdpTeredo : public IceCandidateGathererUdpHostBase
{
public:
    IceCandidateGathererUdpTeredo();

protected:
    IceCandidateType GetCandidateType() const override { return IceCandidateType::Relayed; }
    IceCandidateType GetPreferenceType() const override { return IceCandidateType::Tunneled; }
    bool AcceptsAddress(const IceLocalAddress& address) const override;
};

typedef boost::shared_ptr<IceCandidateGathererUdpTeredo> IceCandidateGathererUdpTeredoPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
