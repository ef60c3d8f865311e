#pragma once

#include "Net/Stun/StunAttributeSerializerVariableSizeArray.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// DATA: the relayed application bytes, any length from 0. A decoded value is a view
// into the received message and lives only as long as that message; the text shows
// the length, never the bytes.
class StunAttributeSerializerData
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerData,
                                           Utility::CreationPolicyNew<StunAttributeSerializerData>>,
      public Stun::StunAttributeSerializerVariableSizeArray
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::Data; }
    std::string ToString() const override { return "Data:" + std::to_string(GetSerializedSize()); }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
