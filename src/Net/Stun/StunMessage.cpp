/*
 * Builds, reads and prints one STUN message in its wire form. The header is kept twice, in
 * m_header for the getters and at the start of m_data for sending, and the length field in it
 * decides where the message ends. Readers walk the attributes from the end of the header through
 * ReadAttribute, which stops at that length. AddAttribute appends at the same place, growing from
 * the inline buffer to the heap when needed. The copy methods produce the bytes, with an adjusted
 * length, over which integrity and fingerprint values are computed.
 */
#include "Net/Stun/StunMessage.h"

#include "Net/Stun/IStunAttributeSerializer.h"
#include "Net/Stun/StunAttributeTypeHelper.h"
#include "Net/Stun/StunMessageClassHelper.h"
#include "Net/Stun/StunMessageMethodHelper.h"
#include "Net/Stun/StunTransactionIdGenerator.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

// The largest length the 16-bit field holds that is a multiple of 4.
const std::size_t MaximumLength = 0xFFFC;

std::size_t Padded(std::size_t length)
{
    // Rounds up to the next multiple of 4: 5 gives 8, while 0 and 8 stay as they are.
    return (length + 3) & ~static_cast<std::size_t>(3);
}

std::uint16_t ReadUInt16(const std::uint8_t* bytes)
{
    // Network byte order, high byte first, whatever the machine's own order.
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void WriteUInt16(std::uint8_t* bytes, std::size_t value)
{
    bytes[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t MessageType(StunMessageClass messageClass, StunMessageMethod method)
{
    const unsigned m = static_cast<unsigned>(method);
    const unsigned c = static_cast<unsigned>(messageClass);
    // The two class bits sit between the method bits, at positions 4 and 8, so method bits 4 to 6
    // move up by one and bits 7 to 11 by two. Method 1 with class 2 gives 0x0101; with class 3 it
    // gives 0x0111.
    return static_cast<std::uint16_t>((m & 0x000F) | (m & 0x0070) << 1 | (m & 0x0F80) << 2 | (c & 1) << 4 |
                                      (c & 2) << 7);
}

} // namespace

StunMessage::StunMessage(StunMessageClass messageClass, StunMessageMethod method, const StunTransactionId& id,
                         std::uint8_t padByte)
    : m_padByte(padByte), m_data(m_inline), m_capacity(InitialCapacity)
{
    WriteUInt16(m_header, MessageType(messageClass, method));
    WriteUInt16(m_header + 2, 0);
    // These four bytes are the magic cookie of the STUN standard, fixed for each message; the
    // transaction id follows it.
    m_header[4] = 0x21;
    m_header[5] = 0x12;
    m_header[6] = 0xA4;
    m_header[7] = 0x42;
    std::memcpy(m_header + 8, id.GetData(), StunTransactionId::Size);
    std::memcpy(m_data, m_header, HeaderSize);
}

StunMessage::StunMessage(const std::uint8_t* data, std::size_t offset, std::size_t length)
    : m_padByte(0), m_data(m_inline), m_capacity(InitialCapacity)
{
    // Short messages stay in the inline buffer without a heap allocation.
    if (length > InitialCapacity)
    {
        m_grown.reset(new std::uint8_t[length]);
        m_data = m_grown.get();
        m_capacity = length;
    }
    if (length != 0)
        std::memcpy(m_data, data + offset, length);
    // Fewer bytes than a header read as zeros after them.
    if (length < HeaderSize)
        std::memset(m_data + length, 0, HeaderSize - length);
    std::memcpy(m_header, m_data, HeaderSize);
    // The message is what was checked: a header length beyond it is cut back, so
    // that the attribute walk never leaves the accepted bytes.
    const std::size_t checked = length > HeaderSize ? (length - HeaderSize) & ~static_cast<std::size_t>(3) : 0;
    // With 30 bytes received, 10 follow the 20-byte header and 8 of them count; a header claiming
    // 12 is cut to 8. A header claiming less than was received is kept, and the bytes after it are
    // ignored.
    if (GetLength() > checked)
        SetLength(checked);
}

void StunMessage::Reserve(std::size_t capacity, std::unique_ptr<std::uint8_t[]>& previous)
{
    if (m_capacity >= capacity)
        return;
    // Doubling keeps repeated appends from copying each time: from 100, a need of 150 gives 200
    // and a need of 250 gives 250.
    const std::size_t grownCapacity = std::max(2 * m_capacity, capacity);
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[grownCapacity]);
    std::memcpy(grown.get(), m_data, HeaderSize + GetLength());
    // The caller receives the old heap block and decides when it is freed. When the old bytes were
    // the inline ones, previous becomes null, and they live on in the object anyway.
    previous = std::move(m_grown);
    m_grown = std::move(grown);
    m_data = m_grown.get();
    m_capacity = grownCapacity;
}

std::size_t StunMessage::GetLength() const
{
    return ReadUInt16(m_header + 2);
}

void StunMessage::SetLength(std::size_t length)
{
    // Both copies of the header must change together, or the getters and the bytes sent would
    // disagree.
    WriteUInt16(m_header + 2, length);
    WriteUInt16(m_data + 2, length);
}

StunMessageClass StunMessage::GetClass() const
{
    const unsigned type = ReadUInt16(m_header);
    // Undoes the interleaving of MessageType: 0x0101 gives class 2 here and method 1 in GetMethod.
    return static_cast<StunMessageClass>((type >> 4 & 1) | (type >> 7 & 2));
}

StunMessageMethod StunMessage::GetMethod() const
{
    const unsigned type = ReadUInt16(m_header);
    return static_cast<StunMessageMethod>((type >> 2 & 0xF80) | (type >> 1 & 0x070) | (type & 0x00F));
}

StunTransactionId StunMessage::GetTransactionId() const
{
    return StunTransactionId(m_header + 8);
}

bool StunMessage::ReadAttribute(std::size_t pos, Attribute& attribute) const
{
    const std::size_t end = HeaderSize + GetLength();
    // Needs room for the 4-byte attribute header. This also ends each walk, including one whose
    // last step over padding lands beyond the end.
    if (pos < HeaderSize || pos + 4 > end)
        return false;
    const std::uint8_t* bytes = m_data + pos;
    attribute.type = ReadUInt16(bytes);
    attribute.offset = pos;
    attribute.length = ReadUInt16(bytes + 2);
    // A value that runs past the message is no attribute at all.
    return pos + 4 + attribute.length <= end;
}

bool StunMessage::FindAttribute(std::uint16_t type, Attribute& attribute) const
{
    // The step is the attribute header plus the padded value, so a 5-byte value advances by 12.
    // With duplicates the first one wins. On false, the attribute may hold leftovers of the walk
    // and is not to be used.
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute); pos += 4 + Padded(attribute.length))
    {
        if (attribute.type == type)
            return true;
    }
    return false;
}

bool StunMessage::Decode(const Attribute& attribute, IStunAttributeSerializer& serializer) const
{
    const Utility::MutableBufferDescriptor view(m_data, HeaderSize + GetLength());
    // The serializer gets the value's offset, past the 4 header bytes, and its true length without
    // padding.
    return serializer.Deserialize(view, attribute.offset + 4, attribute.length);
}

std::vector<std::pair<StunAttributeType, std::size_t>> StunMessage::GetAttributeList() const
{
    // Counted first, so that the list is allocated once rather than grown.
    Attribute attribute;
    std::size_t count = 0;
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute); pos += 4 + Padded(attribute.length))
        ++count;
    std::vector<std::pair<StunAttributeType, std::size_t>> list;
    list.reserve(count);
    // The second number is the offset of the attribute header from the start of the message, the
    // form GetAttributeAt expects.
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute); pos += 4 + Padded(attribute.length))
        list.emplace_back(static_cast<StunAttributeType>(attribute.type), pos);
    return list;
}

void StunMessage::VisitAttributeTypes(const std::function<bool(std::uint16_t)>& visit) const
{
    Attribute attribute;
    // The visitor runs only after a successful read, and its false ends the walk early.
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute) && visit(attribute.type);
         pos += 4 + Padded(attribute.length))
    {
    }
}

void StunMessage::AddAttribute(IStunAttributeSerializer& serializer)
{
    const std::size_t valueLength = serializer.GetSerializedSize();
    const std::size_t length = GetLength();
    const std::size_t size = 4 + Padded(valueLength);
    // The length fields are 16 bits: past them the message would wrap and say
    // something else than what it holds.
    if (valueLength > 0xFFFF || length + size > MaximumLength)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION,
                                       "STUN attribute " + std::to_string(static_cast<unsigned>(serializer.GetType())) +
                                           " of " + std::to_string(valueLength) +
                                           " bytes does not fit the message length");

    const std::size_t used = HeaderSize + length;
    // A serializer may hold a view of this very buffer; it stays alive until the
    // value has been written into the new one.
    std::unique_ptr<std::uint8_t[]> previous;
    // All size checks are done by now, so a refused attribute leaves the message untouched. The
    // write position is taken only afterwards, because this call may move m_data.
    Reserve(used + size, previous);
    std::uint8_t* at = m_data + used;
    WriteUInt16(at, static_cast<unsigned>(serializer.GetType()));
    WriteUInt16(at + 2, valueLength);
    serializer.Serialize(Utility::MutableBufferDescriptor(m_data, m_capacity), used + 4);
    // Fills the 0 to 3 bytes up to the next multiple of 4; a 5-byte value has size 12 and gets 3.
    // The length field holds 5, without them.
    std::memset(at + 4 + valueLength, m_padByte, size - 4 - valueLength);
    // Raised last: if the serializer throws, the half-written attribute lies beyond the length and
    // is not part of the message.
    SetLength(length + size);
}

bool StunMessage::HasAttribute(StunAttributeType type) const
{
    Attribute attribute;
    return FindAttribute(static_cast<std::uint16_t>(type), attribute);
}

Utility::ConstBufferDescriptor StunMessage::GetWireBytes() const
{
    // A view, not a copy: it is valid only while the message lives and until an AddAttribute moves
    // or extends the buffer.
    return Utility::ConstBufferDescriptor(m_data, HeaderSize + GetLength());
}

boost::shared_ptr<Utility::SimpleBuffer> StunMessage::GetBuffer() const
{
    return boost::make_shared<Utility::SimpleBuffer>(m_data, HeaderSize + GetLength());
}

void StunMessage::CopyBufferForAppend(std::size_t valueLength, std::vector<std::uint8_t>& out) const
{
    const std::size_t length = GetLength();
    out.assign(m_data, m_data + HeaderSize + length);
    // Counts an attribute that is not there yet: length 0 and a 20-byte value give 24. The copy
    // itself still ends before that attribute.
    WriteUInt16(out.data() + 2, (length + 4 + Padded(valueLength)) & 0xFFFF);
}

boost::shared_ptr<Utility::SimpleBuffer> StunMessage::GetBufferForAppend(std::size_t valueLength) const
{
    std::vector<std::uint8_t> copy;
    CopyBufferForAppend(valueLength, copy);
    return boost::make_shared<Utility::SimpleBuffer>(copy.data(), copy.size());
}

bool StunMessage::CopyBufferUpTo(StunAttributeType type, std::vector<std::uint8_t>& out) const
{
    Attribute attribute;
    if (!FindAttribute(static_cast<std::uint16_t>(type), attribute))
        return false;
    out.assign(m_data, m_data + attribute.offset);
    // The length reaches to the end of the found attribute although the copy stops before it, so
    // later attributes do not count: offset 44 with a 20-byte value gives 44 + 4 + 20 - 20 = 48.
    WriteUInt16(out.data() + 2, (attribute.offset + 4 + Padded(attribute.length) - HeaderSize) & 0xFFFF);
    return true;
}

boost::shared_ptr<Utility::SimpleBuffer> StunMessage::GetBufferUpTo(StunAttributeType type) const
{
    std::vector<std::uint8_t> copy;
    if (!CopyBufferUpTo(type, copy))
        return boost::shared_ptr<Utility::SimpleBuffer>();
    return boost::make_shared<Utility::SimpleBuffer>(copy.data(), copy.size());
}

std::string StunMessage::ToString(const IStunVocabularyPtr& vocabulary) const
{
    std::string text = GetTransactionId().ToString() + " " +
                       StunMessageMethodHelper::Instance()->GetNameOrNumber(GetMethod()) + " " +
                       StunMessageClassHelper::Instance()->GetName(GetClass()) + "(";
    Attribute attribute;
    bool first = true;
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute); pos += 4 + Padded(attribute.length))
    {
        if (!first)
            text += ",";
        first = false;
        IStunAttributeSerializer* serializer =
            vocabulary ? vocabulary->GetAttributeSerializer(attribute.type) : nullptr;
        // Without a vocabulary or a serializer, or when the value does not decode, only the type's
        // name is printed.
        if (serializer != nullptr && Decode(attribute, *serializer))
            text += serializer->ToString();
        else
            text += StunAttributeTypeHelper::Instance()->GetName(static_cast<StunAttributeType>(attribute.type));
    }
    return text + ")";
}

bool StunMessage::GetAttribute(IStunAttributeSerializer& serializer) const
{
    Attribute attribute;
    // False means either absent or not decodable; a later duplicate is not tried.
    return FindAttribute(static_cast<std::uint16_t>(serializer.GetType()), attribute) && Decode(attribute, serializer);
}

bool StunMessage::GetAttributeAt(std::size_t offset, IStunAttributeSerializer& serializer) const
{
    Attribute attribute;
    for (std::size_t pos = HeaderSize; ReadAttribute(pos, attribute); pos += 4 + Padded(attribute.length))
    {
        // The offset must be one the walk arrives at, and the type there must be the serializer's
        // own. An offset inside a value is never reached as a position, and the walk stops once
        // past it.
        if (pos == offset)
            return attribute.type == static_cast<std::uint16_t>(serializer.GetType()) && Decode(attribute, serializer);
        if (pos > offset)
            break;
    }
    return false;
}

IStunMessagePtr CreateStunMessage(StunMessageClass messageClass, StunMessageMethod method)
{
    // Generates a new transaction id, as a new transaction needs; the overload below keeps the
    // given id, so that a response can carry that of its request.
    return boost::make_shared<StunMessage>(messageClass, method, StunTransactionIdGenerator::Instance()->Generate(), 0);
}

IStunMessagePtr CreateStunMessage(StunMessageClass messageClass, StunMessageMethod method, const StunTransactionId& id)
{
    return boost::make_shared<StunMessage>(messageClass, method, id, 0);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
