#pragma once

#include "Net/Stun/IStunMessage.h"

#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Net {
namespace Stun {

// The one representation of a STUN message, built here or received.
class StunMessage : public IStunMessage
{
public:
    static constexpr std::size_t HeaderSize = 20;
    static constexpr std::uint32_t MagicCookie = 0x2112A442;
    // Bytes a message holds inside itself before it needs a buffer of its own.
    static constexpr std::size_t InitialCapacity = 500;

    // A new message without attributes; padding is filled with padByte.
    StunMessage(StunMessageClass messageClass, StunMessageMethod method, const StunTransactionId& id,
                std::uint8_t padByte);
    // A received message: a copy of the length bytes at data + offset (the one copy a
    // received message takes; up to InitialCapacity bytes it is kept inside the
    // message, so that receiving allocates nothing but the message), where length is
    // what IsStunPacket accepted. The message ends there even when the header's
    // length says more, so that nothing after MESSAGE-INTEGRITY (but FINGERPRINT) is
    // ever read as part of it; it never reads past the bytes it was given.
    StunMessage(const std::uint8_t* data, std::size_t offset, std::size_t length);

    StunMessageClass GetClass() const override;
    StunMessageMethod GetMethod() const override;
    StunTransactionId GetTransactionId() const override;
    std::vector<std::pair<StunAttributeType, std::size_t>> GetAttributeList() const override;
    void VisitAttributeTypes(const std::function<bool(std::uint16_t)>& visit) const override;
    void AddAttribute(IStunAttributeSerializer& serializer) override;
    bool HasAttribute(StunAttributeType type) const override;
    boost::shared_ptr<Utility::SimpleBuffer> GetBuffer() const override;
    boost::shared_ptr<Utility::SimpleBuffer> GetBufferForAppend(std::size_t valueLength) const override;
    boost::shared_ptr<Utility::SimpleBuffer> GetBufferUpTo(StunAttributeType type) const override;
    std::string ToString(const IStunVocabularyPtr& vocabulary) const override;
    bool GetAttribute(IStunAttributeSerializer& serializer) const override;
    bool GetAttributeAt(std::size_t offset, IStunAttributeSerializer& serializer) const override;
    Utility::ConstBufferDescriptor GetWireBytes() const override;
    void CopyBufferForAppend(std::size_t valueLength, std::vector<std::uint8_t>& out) const override;
    bool CopyBufferUpTo(StunAttributeType type, std::vector<std::uint8_t>& out) const override;

private:
    struct Attribute
    {
        std::uint16_t type;
        std::size_t offset; // of the type field
        std::size_t length; // of the value
    };

    std::size_t GetLength() const;
    void SetLength(std::size_t length);
    // The attribute at pos, when a whole one starts there inside the message.
    bool ReadAttribute(std::size_t pos, Attribute& attribute) const;
    bool FindAttribute(std::uint16_t type, Attribute& attribute) const;
    bool Decode(const Attribute& attribute, IStunAttributeSerializer& serializer) const;

    // Makes room for at least capacity bytes, keeping the valid ones; the bytes it
    // leaves are kept alive in previous until the caller is done with them.
    void Reserve(std::size_t capacity, std::unique_ptr<std::uint8_t[]>& previous);

    const std::uint8_t m_padByte;
    // The wire buffer: m_inline until the message outgrows it, then m_grown. A message
    // is built and received with one allocation, its own.
    std::uint8_t* m_data;
    std::size_t m_capacity;
    std::unique_ptr<std::uint8_t[]> m_grown;
    std::uint8_t m_header[HeaderSize];
    std::uint8_t m_inline[InitialCapacity];
};

// A new message with a fresh transaction id from the calling thread's generator.
IStunMessagePtr CreateStunMessage(StunMessageClass messageClass, StunMessageMethod method);
// A new message with the given id (a response carries its request's).
IStunMessagePtr CreateStunMessage(StunMessageClass messageClass, StunMessageMethod method, const StunTransactionId& id);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
