#include "Net/Stun/StunAttributeSerializerCharLimitedString.h"

#include "Net/Stun/Utf8CodePointCount.h"

namespace Tavrin {
namespace Net {
namespace Stun {

bool StunAttributeSerializerCharLimitedString::IsWithinLimit(const std::string& value, std::size_t maximum) const
{
    // Counted without the throwing text converter: a peer's bad bytes are a false
    // answer here, not an exception on the receive path.
    const boost::optional<std::size_t> characters = Utf8CodePointCount(value.data(), value.size());
    return characters && *characters <= maximum;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
