// The TURN attribute serializers' decode on arbitrary values: the first 20 bytes stand
// for the message header (the XOR addresses read their mask there), the rest is the
// value. A decode answers true or false, never throws, and reads nothing outside the
// buffer; an accepted value encodes to a size that a re-decode accepts again, with
// the same text.

#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavrin::Net::Turn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 20)
        return 0;
    Tavrin::Net::Stun::IStunAttributeSerializer* const serializers[] = {
        StunAttributeSerializerChannelNumber::Instance(),
        StunAttributeSerializerLifetime::Instance(),
        StunAttributeSerializerXorPeerAddress::Instance(),
        StunAttributeSerializerData::Instance(),
        StunAttributeSerializerXorRelayedAddress::Instance(),
        StunAttributeSerializerRequestedAddressFamily::Instance(),
        StunAttributeSerializerRequestedTransport::Instance(),
        StunAttributeSerializerConnectionId::Instance(),
    };
    // A copy of exactly the input's size, so that any read past it is seen.
    std::vector<std::uint8_t> message(data, data + size);
    const Tavrin::Utility::MutableBufferDescriptor view(message.data(), message.size());
    for (Tavrin::Net::Stun::IStunAttributeSerializer* serializer : serializers)
    {
        const bool accepted = serializer->Deserialize(view, 20, size - 20);
        if (accepted != serializer->IsValid())
            std::abort();
        if (!accepted)
            continue;
        const std::string text = serializer->ToString();
        // Written back after the same header, the value must decode again to the same.
        std::vector<std::uint8_t> out(message.begin(), message.begin() + 20);
        out.resize(20 + serializer->GetSerializedSize());
        const Tavrin::Utility::MutableBufferDescriptor outView(out.data(), out.size());
        serializer->Serialize(outView, 20);
        if (!serializer->Deserialize(outView, 20, out.size() - 20) || serializer->ToString() != text)
            std::abort();
    }
    return 0;
}
