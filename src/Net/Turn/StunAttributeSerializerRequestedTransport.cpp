/*
 * Turns the stored protocol byte into text: 17 and 6 get names, while another value such as 1
 * prints as Transport:1.
 */
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"

namespace Tavrin {
namespace Net {
namespace Turn {

std::string StunAttributeSerializerRequestedTransport::ToString() const
{
    switch (GetByte())
    {
    case 17:
        return "Transport:Udp";
    case 6:
        return "Transport:Tcp";
    default:
        return "Transport:" + std::to_string(static_cast<unsigned>(GetByte()));
    }
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
