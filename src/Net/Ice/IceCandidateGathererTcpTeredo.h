#pragma once

#include "Net/Ice/IceCandidateGathererTcpHostBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// ICE-TCP candidates on Teredo addresses, whatever interface carries them: offered
// as relayed, since the tunnel's server relays them, with the tunnelled preference.
class IceCandidateGathererTcpTeredo : public IceCandidateGathererTcpHostBase
{
public:
    IceCandidateGathererTcpTeredo();

protected:
    IceCandidateType GetCandidateType() const override { return IceCandidateType::Relayed; }
    IceCandidateType GetPreferenceType() const override { return IceCandidateType::Tunneled; }
    bool AcceptsAddress(const IceLocalAddress& address) const override;
};

typedef boost::shared_ptr<IceCandidateGathererTcpTeredo> IceCandidateGathererTcpTeredoPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
