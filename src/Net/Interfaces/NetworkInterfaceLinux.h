#pragma once

#include "Net/Interfaces/NetworkInterfaceUnix.h"

namespace Tavrin {
namespace Net {

// Linux's link-layer entries: family AF_PACKET, the address a sockaddr_ll whose
// sll_addr holds sll_halen bytes.
class NetworkInterfaceLinux : public NetworkInterfaceUnix
{
public:
    NetworkInterfaceLinux(const ifaddrs& entry, const MtuQuery& queryMtu) : NetworkInterfaceUnix(entry, queryMtu) {}

    bool IsLinkLayerEntry(const ifaddrs& entry) const override;
    Utility::SimpleBuffer GetLinkLayerAddress(const ifaddrs& entry) const override;
};

} // namespace Net
} // namespace Tavrin
