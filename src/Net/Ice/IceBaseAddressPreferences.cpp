/*
 * Ranks an address by the precedence of the longest table prefix that covers it. The table is
 * filled once in the constructor and only read afterwards.
 */
#include "Net/Ice/IceBaseAddressPreferences.h"

#include <boost/asio/ip/address.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceBaseAddressPreferences::IceBaseAddressPreferences()
{
    const struct
    {
        const char* address;
        std::size_t prefixLength;
        std::uint32_t precedence;
    } table[] = {
        {"::1", 128, 50}, {"::", 0, 40}, {"0.0.0.0", 0, 35}, {"2002::", 16, 30},
        {"2001::", 32, 5}, {"fc00::", 7, 3}, {"3ffe::", 16, 1},
    };
    for (const auto& row : table)
        m_precedences.emplace(IpNetworkPrefix(boost::asio::ip::make_address(row.address), row.prefixLength),
                              row.precedence);
}

std::uint32_t IceBaseAddressPreferences::GetPreference(const Stun::StunAddress& address) const
{
    const IpNetworkPrefix full(address.GetAddress());
    std::size_t bestLength = 0;
    std::uint32_t best = 0;
    bool found = false;
    for (const auto& entry : m_precedences)
    {
        // The found flag lets a zero-length prefix be the first match. With the 2002:: address
        // itself, the zero-length IPv6 row gives 40 and the /16 row 30; the longer one wins,
        // whatever order the map yields them in.
        if (entry.first.Contains(full) && (!found || entry.first.GetPrefixLength() > bestLength))
        {
            found = true;
            bestLength = entry.first.GetPrefixLength();
            best = entry.second;
        }
    }
    return best;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
