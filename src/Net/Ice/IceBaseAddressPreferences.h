#pragma once

#include "Net/Interfaces/IpNetworkPrefix.h"
#include "Net/Stun/StunAddress.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>

namespace Tavrin {
namespace Net {
namespace Ice {

// The precedence class of an address: the RFC 6724 default policy table
// (loopback 50, any IPv6 40, IPv4 35, 6to4 30, Teredo 5, unique local 3, 6bone
// 1) without its ::/96 and fec0::/10 rows. Immutable once made.
class IceBaseAddressPreferences
{
public:
    IceBaseAddressPreferences();

    // The precedence of the longest matching prefix; 0 when none matches (which
    // the "::/0" entry rules out).
    std::uint32_t GetPreference(const Stun::StunAddress& address) const;

private:
    std::map<IpNetworkPrefix, std::uint32_t> m_precedences;
};

typedef boost::shared_ptr<IceBaseAddressPreferences> IceBaseAddressPreferencesPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
