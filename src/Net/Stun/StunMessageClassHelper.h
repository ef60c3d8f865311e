#pragma once

#include "Net/Stun/StunMessageClass.h"
#include "Utility/Lifetime/Singleton.h"

#include <map>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Class names for log texts; read-only after construction.
class StunMessageClassHelper
    : public Utility::Singleton<StunMessageClassHelper, Utility::CreationPolicyNew<StunMessageClassHelper>,
                                Utility::LifetimePolicyAtExit<StunMessageClassHelper>>
{
public:
    // "Request", "Indication", "SuccessResponse", "ErrorResponse"; the decimal value
    // for anything else (a class read from a message is always one of the four).
    std::string GetName(StunMessageClass messageClass) const;

private:
    friend struct Utility::CreationPolicyNew<StunMessageClassHelper>;
    StunMessageClassHelper();

    std::map<StunMessageClass, std::string> m_names;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
