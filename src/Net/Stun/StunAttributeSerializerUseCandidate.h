/*
 * Gives the USE-CANDIDATE attribute its type and log text on top of the no-value base, which
 * writes nothing, stores nothing and accepts only length 0; the presence of the attribute is the
 * whole message.
 */
#pragma once

#include "Net/Stun/StunAttributeSerializerNoValue.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// USE-CANDIDATE: no value.
class StunAttributeSerializerUseCandidate
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerUseCandidate,
                                           Utility::CreationPolicyNew<StunAttributeSerializerUseCandidate>>,
      public Stun::StunAttributeSerializerNoValue
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::UseCandidate; }
    std::string ToString() const override { return "UseCandidate"; }
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
