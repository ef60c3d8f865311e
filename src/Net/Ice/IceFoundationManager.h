#pragma once

#include "Net/Ice/IIceFoundationManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/optional.hpp>

#include <cstddef>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// Base and server addresses share one numbering, from 1, in the order they were
// first asked for; an index never changes for the life of the agent.
class IceFoundationManager : public IIceFoundationManager
{
public:
    IceFoundationManager();

    std::string GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress) override;
    std::string GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress,
                              const Stun::StunAddress& serverAddress) override;
    std::string GetFoundation(IceCandidateType type, IceTcpType tcpType,
                              const Stun::StunAddress& baseAddress) override;
    std::string GetFoundation(IceCandidateType type, IceTcpType tcpType, const Stun::StunAddress& baseAddress,
                              const Stun::StunAddress& serverAddress) override;

    // The address's index, appending it when it is new.
    std::size_t GetAddressIndex(const Stun::StunAddress& address);

private:
    std::string Build(IceCandidateType type, const boost::optional<IceTcpType>& tcpType,
                      const Stun::StunAddress& baseAddress, const Stun::StunAddress* serverAddress);

    // A leaf: taken while any other lock is held.
    Utility::HierarchicalMutex m_mutex;
    std::vector<Stun::StunAddress> m_addresses;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
