#pragma once

#include "Net/Stun/StunAttributeType.h"
#include "Utility/Lifetime/Singleton.h"

#include <map>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Attribute type names for log texts; read-only after construction. Whether a type
// is understood is the vocabulary's business, not this table's.
class StunAttributeTypeHelper
    : public Utility::Singleton<StunAttributeTypeHelper, Utility::CreationPolicyNew<StunAttributeTypeHelper>,
                                Utility::LifetimePolicyAtExit<StunAttributeTypeHelper>>
{
public:
    // "XorMappedAddress"; the decimal number for a type outside the table (32771).
    std::string GetName(StunAttributeType type) const;

private:
    friend struct Utility::CreationPolicyNew<StunAttributeTypeHelper>;
    StunAttributeTypeHelper();

    std::map<StunAttributeType, std::string> m_names;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
