/*
 * Moves an edge message header between field values, the wire bytes and a protobuf record. Each
 * object owns one record: Assign fills it from fields, Parse from bytes, and the getters and the
 * serialisation then read it without repeating the checks. A header made empty therefore has to go
 * through Assign or a successful Parse before it is read. The static address functions serve both
 * directions, and a System address is the special case throughout: it travels without a location
 * and comes back as EndpointAddress::Empty().
 */
#include "Endpoint/Wire/EndpointMessageHeader.h"

#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "Utility/Exceptions/TracedException.h"

#include <string>

namespace Tavrin {
namespace Endpoint {

namespace ProtocolBuffer = Edge::Endpoint::ProtocolBuffer;

EndpointMessageHeader::EndpointMessageHeader()
    : m_header(new ProtocolBuffer::Message_Header)
{
}

EndpointMessageHeader::EndpointMessageHeader(const EndpointAddress& from, const EndpointAddress& to,
                                             std::int32_t type, bool requiresAcknowledgement,
                                             const EndpointMessageId& id)
    : EndpointMessageHeader()
{
    // The delegated constructor has already created the record that Assign clears and fills.
    Assign(from, to, type, requiresAcknowledgement, id);
}

EndpointMessageHeader::EndpointMessageHeader(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                             std::size_t size)
    : EndpointMessageHeader()
{
    Parse(buffer, offset, size);
}

// A type the schema does not declare, such as 9, is added as an unknown field, which the runtime
// serialises along with the known ones. The bytes then carry 9, while GetType() on this object
// reads the type as absent. Widening to 64 bits first sign-extends a negative number, which is how
// protobuf encodes negative enumeration values. If an address type is refused, the exception
// leaves the record cleared and only partly filled.
void EndpointMessageHeader::Assign(const EndpointAddress& from, const EndpointAddress& to, std::int32_t type,
                                   bool requiresAcknowledgement, const EndpointMessageId& id)
{
    // Clear keeps the records and texts the header already holds, so that filling
    // it again allocates nothing.
    m_header->Clear();
    // mutable_from() marks the field present even when the address is System, so the has_from()
    // test in Parse holds for it.
    AddressToProtocolBuffer(from, *m_header->mutable_from());
    AddressToProtocolBuffer(to, *m_header->mutable_to());
    // The setter of a closed enumeration asserts a declared value in debug builds of
    // the runtime; the reflection-free way to write any number is the raw field.
    if (ProtocolBuffer::Message_Type_IsValid(type))
        m_header->set_type(static_cast<ProtocolBuffer::Message_Type>(type));
    else
        m_header->mutable_unknown_fields()->AddVarint(ProtocolBuffer::Message_Header::kTypeFieldNumber,
                                                       static_cast<std::uint64_t>(static_cast<std::int64_t>(type)));
    m_header->set_requires_acknowledgement(requiresAcknowledgement);
    // The length is given explicitly because an id is raw bytes and may contain zeros.
    m_header->mutable_id()->assign(reinterpret_cast<const char*>(id.GetData()), EndpointMessageId::Size());
}

void EndpointMessageHeader::Parse(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size)
{
    // The offset is compared first so that the subtraction cannot wrap below zero. With a buffer
    // of 100 bytes and offset 90, 10 bytes remain and a size of 20 is refused. The last test
    // protects the narrowing to int that ParseFromArray needs.
    if (offset > buffer.size || buffer.size - offset < size || size > static_cast<std::size_t>(INT32_MAX))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // Parsing clears the header first and reuses what it holds.
    if (!m_header->ParseFromArray(buffer.data + offset, static_cast<int>(size)))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // An absent sub-message reads as a default instance, so presence has to be asked for
    // separately from validity.
    if (!m_header->has_from())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    ValidateAddress(m_header->from());
    if (!m_header->has_to())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    ValidateAddress(m_header->to());
    if (!m_header->has_type())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // An absent id reads as an empty string and fails here too, its size being 0.
    if (m_header->id().size() != EndpointMessageId::Size())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // For example, a Result with the flag set is refused, and the same Result without it passes.
    if (m_header->requires_acknowledgement() && m_header->type() != ProtocolBuffer::Message_Type_Notification &&
        m_header->type() != ProtocolBuffer::Message_Type_Request)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
}

// Defined here because destroying the unique_ptr needs the complete record type, which the
// generated header supplies.
EndpointMessageHeader::~EndpointMessageHeader() = default;

EndpointAddress EndpointMessageHeader::GetFrom() const
{
    return AddressFromProtocolBuffer(m_header->from());
}

EndpointAddress EndpointMessageHeader::GetTo() const
{
    return AddressFromProtocolBuffer(m_header->to());
}

std::int32_t EndpointMessageHeader::GetType() const
{
    return m_header->type();
}

EndpointMessageId EndpointMessageHeader::GetId() const
{
    const std::string& id = m_header->id();
    // The id constructor checks the length again, so calling this on a header that was never
    // filled throws SerializationException.
    return EndpointMessageId(Utility::ConstBufferDescriptor(id.data(), id.size()), 0, id.size());
}

bool EndpointMessageHeader::GetRequiresAcknowledgement() const
{
    return m_header->requires_acknowledgement();
}

std::size_t EndpointMessageHeader::GetSerializedSize() const
{
    return m_header->ByteSizeLong();
}

// The record must not change between GetSerializedSize() and this call, or size no longer fits it.
void EndpointMessageHeader::SerializeImpl(void* destination, std::size_t size) const
{
    m_header->SerializeToArray(destination, static_cast<int>(size));
}

void EndpointMessageHeader::ValidateAddress(const Address& address)
{
    if (!address.has_address_type())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    const bool system = address.address_type() == ProtocolBuffer::Address_Type_System;
    // A location must be present exactly when the address is not System. Equal values mean a
    // broken rule: true and true is a System address with a location, false and false is another
    // type without one.
    if (address.has_location() == system)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // Only the principal is required; the instance is not checked.
    if (address.has_location() && address.location().principal().empty())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
}

// The cast relies on EndpointAddressType using the schema's numbers; a value the schema lacks
// throws instead of reaching the wire.
std::int32_t EndpointMessageHeader::AddressTypeToProtocolBuffer(EndpointAddressType type)
{
    const std::int32_t value = static_cast<std::int32_t>(type);
    if (!ProtocolBuffer::Address_Type_IsValid(value))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    return value;
}

EndpointAddressType EndpointMessageHeader::AddressTypeFromProtocolBuffer(std::int32_t type)
{
    if (!ProtocolBuffer::Address_Type_IsValid(type))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    return static_cast<EndpointAddressType>(type);
}

void EndpointMessageHeader::AddressToProtocolBuffer(const EndpointAddress& address, Address& message)
{
    // The record may be a reused one. A location left from an earlier address would make a System
    // address invalid for ValidateAddress.
    message.Clear();
    message.set_address_type(static_cast<ProtocolBuffer::Address_Type>(AddressTypeToProtocolBuffer(address.GetType())));
    // Returns before mutable_location(), because that call alone would mark the location present.
    if (address.GetType() == EndpointAddressType::System)
        return;
    ProtocolBuffer::Address_Location* location = message.mutable_location();
    location->set_principal(address.GetId());
    location->set_instance(address.GetInstance());
}

// Expects a record that ValidateAddress has accepted; a missing location would simply read as
// empty texts.
EndpointAddress EndpointMessageHeader::AddressFromProtocolBuffer(const Address& message)
{
    const EndpointAddressType type = AddressTypeFromProtocolBuffer(message.address_type());
    if (type == EndpointAddressType::System)
        return EndpointAddress::Empty();
    return EndpointAddress(type, message.location().principal(), message.location().instance());
}

} // namespace Endpoint
} // namespace Tavrin
