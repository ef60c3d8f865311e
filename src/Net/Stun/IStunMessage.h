#pragma once

#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunAttributeType.h"
#include "Net/Stun/StunMessageClass.h"
#include "Net/Stun/StunMessageMethod.h"
#include "Net/Stun/StunTransactionId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunAttributeSerializer;

// A STUN message as its own wire buffer: header and attributes in order. Attributes
// are read and written through the caller's serializer. Filled by one thread before
// it is handed on; only read afterwards, from any thread. No operation reads outside
// the message's valid bytes, whatever bytes a peer sent.
class IStunMessage : private boost::noncopyable
{
public:
    virtual ~IStunMessage() = default;

    virtual StunMessageClass GetClass() const = 0;
    virtual StunMessageMethod GetMethod() const = 0;
    // A view of the message's own bytes 8 to 19.
    virtual StunTransactionId GetTransactionId() const = 0;
    // Every attribute in wire order with the offset of its type field.
    virtual std::vector<std::pair<StunAttributeType, std::size_t>> GetAttributeList() const = 0;
    // The same walk without the list: visit is called with each attribute's type in
    // wire order until it answers false.
    virtual void VisitAttributeTypes(const std::function<bool(std::uint16_t)>& visit) const = 0;
    // Appends one attribute from the serializer. An attribute that would take the
    // message past the 16-bit length throws RuntimeException and changes nothing.
    virtual void AddAttribute(IStunAttributeSerializer& serializer) = 0;
    virtual bool HasAttribute(StunAttributeType type) const = 0;
    // A copy of the valid bytes, to hand to a transport.
    virtual boost::shared_ptr<Utility::SimpleBuffer> GetBuffer() const = 0;
    // A copy of the valid bytes whose length field already counts an attribute of
    // that value length (the input of MESSAGE-INTEGRITY and FINGERPRINT).
    virtual boost::shared_ptr<Utility::SimpleBuffer> GetBufferForAppend(std::size_t valueLength) const = 0;
    // The bytes before the first attribute of the type, the length field set as if
    // the message ended right after it; null when there is none.
    virtual boost::shared_ptr<Utility::SimpleBuffer> GetBufferUpTo(StunAttributeType type) const = 0;
    // Id, method, class and the attributes' texts, for logs.
    virtual std::string ToString(const IStunVocabularyPtr& vocabulary) const = 0;
    // Decodes the first attribute of the serializer's type; false when there is none
    // or the serializer refuses it. Later ones of the type are never looked at.
    virtual bool GetAttribute(IStunAttributeSerializer& serializer) const = 0;
    // Decodes the attribute that starts exactly at offset.
    virtual bool GetAttributeAt(std::size_t offset, IStunAttributeSerializer& serializer) const = 0;

    // The valid bytes in place, without a copy; good until the next AddAttribute.
    virtual Utility::ConstBufferDescriptor GetWireBytes() const = 0;
    // The same as GetBufferForAppend and GetBufferUpTo, into a buffer the caller
    // keeps for reuse (the integrity and fingerprint helpers, once per message).
    virtual void CopyBufferForAppend(std::size_t valueLength, std::vector<std::uint8_t>& out) const = 0;
    virtual bool CopyBufferUpTo(StunAttributeType type, std::vector<std::uint8_t>& out) const = 0;
};

typedef boost::shared_ptr<IStunMessage> IStunMessagePtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
