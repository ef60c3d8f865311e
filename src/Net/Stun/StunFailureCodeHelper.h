#pragma once

#include "Net/Stun/StunFailureCode.h"
#include "Utility/Lifetime/Singleton.h"

#include <map>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The member names of the failure codes, for the client's failure log lines.
class StunFailureCodeHelper
    : public Utility::Singleton<StunFailureCodeHelper, Utility::CreationPolicyNew<StunFailureCodeHelper>,
                                Utility::LifetimePolicyAtExit<StunFailureCodeHelper>>
{
public:
    // "TimedOut"; the decimal value for a code outside the table.
    std::string GetName(StunFailureCode code) const;

private:
    friend struct Utility::CreationPolicyNew<StunFailureCodeHelper>;
    StunFailureCodeHelper();

    std::map<StunFailureCode, std::string> m_names;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
