#pragma once

#include "Net/Stun/StunMessageMethod.h"
#include "Utility/Lifetime/Singleton.h"

#include <map>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Method names for log texts; read-only after construction.
class StunMessageMethodHelper
    : public Utility::Singleton<StunMessageMethodHelper, Utility::CreationPolicyNew<StunMessageMethodHelper>,
                                Utility::LifetimePolicyAtExit<StunMessageMethodHelper>>
{
public:
    // The method's name, or its value in decimal when it has none.
    std::string GetNameOrNumber(StunMessageMethod method) const;
    std::string GetName(StunMessageMethod method) const;

private:
    friend struct Utility::CreationPolicyNew<StunMessageMethodHelper>;
    StunMessageMethodHelper();

    std::map<StunMessageMethod, std::string> m_names;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
