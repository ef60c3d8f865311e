#pragma once

#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// The bytes of a Binding request, with FINGERPRINT when asked.
inline std::string StunBytes(bool fingerprint = false)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    if (fingerprint)
        StunFingerprintHelper::Instance()->AddFingerprint(message);
    const Utility::ConstBufferDescriptor bytes = message->GetWireBytes();
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
