// Received bytes through IsStunPacket and the protocol layer's log summary, then into
// a message built from exactly what it accepted, and through every read of its
// attribute walk: nothing may read outside the bytes, throw, or disagree with the
// check.

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunVocabulary.h"

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Tavrin::Net::Stun;

namespace {

// T appears in no parameter, so it can't be deduced and each call has to name it.
template <typename T>
void Know(const boost::shared_ptr<StunVocabulary>& vocabulary)
{
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<T>>());
}

// Attribute types outside this list are still legal input: the walk below tests the looked-up
// serializer for null and skips those it has none for.
boost::shared_ptr<StunVocabulary> MakeVocabulary()
{
    const boost::shared_ptr<StunVocabulary> vocabulary = boost::make_shared<StunVocabulary>();
    Know<StunAttributeSerializerErrorCode>(vocabulary);
    Know<StunAttributeSerializerFingerprint>(vocabulary);
    Know<StunAttributeSerializerMessageIntegrity>(vocabulary);
    Know<StunAttributeSerializerNonce>(vocabulary);
    Know<StunAttributeSerializerRealm>(vocabulary);
    Know<StunAttributeSerializerSoftware>(vocabulary);
    Know<StunAttributeSerializerUnknownAttributes>(vocabulary);
    Know<StunAttributeSerializerUserName>(vocabulary);
    Know<StunAttributeSerializerXorMappedAddress>(vocabulary);
    return vocabulary;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and shared by all later ones in the process, so the registration
    // cost is paid once.
    static const boost::shared_ptr<StunVocabulary> vocabulary = MakeVocabulary();
    // An exact-size copy, so that a read past the input is seen.
    const std::vector<std::uint8_t> bytes(data, data + size);
    // For an empty input the vector's pointer may be null, so the calls below must also cope with
    // a null view of size 0.
    const Tavrin::Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
    (void)GetStunMessageLength(view, 0, size);
    const std::size_t withFingerprint = IsStunPacket(view, 0, size, true);
    const std::size_t accepted = IsStunPacket(view, 0, size, false);
    // Asking for the fingerprint may turn a packet down but not change its length: if the plain
    // check gives 28, the strict one may give 0 or 28, while 24, or 28 against a plain 0, aborts.
    if (withFingerprint != 0 && withFingerprint != accepted)
        std::abort();
    // The protocol layer's log summary walks the bytes by themselves, unchecked.
    (void)StunProtocol::Summarise(view, 0, size);
    // This return comes after the summary, so refused bytes have been through it too.
    if (accepted == 0)
        return 0;
    // A STUN header is 20 bytes and attributes are padded to 4, so a 30-byte input may yield 20,
    // 24 or 28, but not 30.
    if (accepted > size || accepted < 20 || accepted % 4 != 0)
        std::abort();

    // The length is what was accepted, not the input's size, which leaves trailing bytes out of
    // the message.
    const IStunMessagePtr message = boost::make_shared<StunMessage>(bytes.data(), 0, accepted);
    if (message->GetWireBytes().size != accepted)
        std::abort();
    for (const auto& attribute : message->GetAttributeList())
    {
        // The first half of the entry selects the serializer, the second tells the message which
        // attribute to read. The answer is dropped because a malformed value may be refused.
        if (IStunAttributeSerializer* serializer = vocabulary->GetAttributeSerializer(attribute.first))
            (void)message->GetAttributeAt(attribute.second, *serializer);
    }
    (void)message->ToString(vocabulary);
    (void)message->GetBufferUpTo(StunAttributeType::MessageIntegrity);
    // Spelled as single characters, so sizeof gives 3 with no terminator counted. Either verdict
    // on the integrity is fine here.
    static const std::uint8_t key[] = {'k', 'e', 'y'};
    (void)StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
        message, Tavrin::Utility::ConstBufferDescriptor(key, sizeof key));
    return 0;
}
