/*
 * Turns the stored family byte into readable text.
 */
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"

namespace Tavrin {
namespace Net {
namespace Turn {

std::string StunAttributeSerializerRequestedAddressFamily::ToString() const
{
    switch (GetByte())
    {
    case 1:
        return "AddressFamily:IPv4";
    case 2:
        return "AddressFamily:IPv6";
    // Deserialize accepts any byte value, so an unknown family is shown by number: 3 gives
    // "AddressFamily:3".
    default:
        return "AddressFamily:" + std::to_string(static_cast<unsigned>(GetByte()));
    }
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
