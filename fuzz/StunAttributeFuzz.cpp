// Every attribute serializer's decode on arbitrary values: the first 20 bytes stand
// for the message header (the XOR addresses read their mask there), the rest is the
// value. A decode answers true or false, never throws, and reads nothing outside the
// buffer; an accepted value encodes to a size that a re-decode accepts again.

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Tavrin::Net::Stun;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 20)
        return 0;
    IStunAttributeSerializer* const serializers[] = {
        StunAttributeSerializerMappedAddress::Instance(),
        StunAttributeSerializerUserName::Instance(),
        StunAttributeSerializerMessageIntegrity::Instance(),
        StunAttributeSerializerErrorCode::Instance(),
        StunAttributeSerializerUnknownAttributes::Instance(),
        StunAttributeSerializerRealm::Instance(),
        StunAttributeSerializerNonce::Instance(),
        StunAttributeSerializerXorMappedAddress::Instance(),
        Tavrin::Net::Ice::StunAttributeSerializerPriority::Instance(),
        Tavrin::Net::Ice::StunAttributeSerializerUseCandidate::Instance(),
        StunAttributeSerializerSoftware::Instance(),
        StunAttributeSerializerFingerprint::Instance(),
        Tavrin::Net::Ice::StunAttributeSerializerIceControlled::Instance(),
        Tavrin::Net::Ice::StunAttributeSerializerIceControlling::Instance(),
    };
    // A copy of exactly the input's size, so that any read past it is seen.
    std::vector<std::uint8_t> message(data, data + size);
    const Tavrin::Utility::MutableBufferDescriptor view(message.data(), message.size());
    for (IStunAttributeSerializer* serializer : serializers)
    {
        if (!serializer->Deserialize(view, 20, size - 20))
            continue;
        if (!serializer->IsValid())
            std::abort();
        (void)serializer->ToString();
        // Written back after the same header, the value must decode again.
        std::vector<std::uint8_t> out(message.begin(), message.begin() + 20);
        out.resize(20 + serializer->GetSerializedSize());
        const Tavrin::Utility::MutableBufferDescriptor outView(out.data(), out.size());
        serializer->Serialize(outView, 20);
        if (!serializer->Deserialize(outView, 20, out.size() - 20))
            std::abort();
    }
    return 0;
}
