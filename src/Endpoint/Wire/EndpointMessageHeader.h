#pragma once

#include "Endpoint/Wire/EdgeSchemaForward.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Endpoint {

// The header with which every edge message begins (the schema's Message.Header).
//
// Built from fields when a message is sent: all five fields are written, the flag
// also when false. Built from received bytes, it accepts the header only when every
// rule holds, checked in this order, each failure a SerializationException of its
// own throw site: the bytes parse; `from` is present and a valid address (one that
// claims EndpointAddress::Internal is well formed: the frame reader refuses that
// message alone); `to` is present and valid; `type` is present (a number the
// schema does not declare reads as absent); `id` is exactly 16 bytes; only a
// Notification or a Request asks for an acknowledgement.
class EndpointMessageHeader : public Utility::ISerializable
{
public:
    typedef Edge::Endpoint::ProtocolBuffer::Address Address;

    // The numbers of the schema's Message.Type.
    enum MessageType : std::int32_t
    {
        Notification = 0,
        Request = 1,
        Acknowledgement = 2,
        Result = 3,
        Error = 4,
    };

    // Throws SerializationException for an address type outside 0 to 3; any type
    // number and flag are written as given.
    EndpointMessageHeader(const EndpointAddress& from, const EndpointAddress& to, std::int32_t type,
                          bool requiresAcknowledgement, const EndpointMessageId& id);
    EndpointMessageHeader(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size);
    // An empty header, to be filled by Assign or Parse: a frame reader or writer
    // keeps one and reuses its records and texts for every message.
    EndpointMessageHeader();

    // What the constructors of the same arguments do, in place of what the header
    // held. After a Parse that throws, the header holds no valid message.
    void Assign(const EndpointAddress& from, const EndpointAddress& to, std::int32_t type,
                bool requiresAcknowledgement, const EndpointMessageId& id);
    void Parse(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size);
    ~EndpointMessageHeader() override;

    EndpointMessageHeader(const EndpointMessageHeader&) = delete;
    EndpointMessageHeader& operator=(const EndpointMessageHeader&) = delete;

    EndpointAddress GetFrom() const;
    EndpointAddress GetTo() const;
    // The type number unchanged (0 when absent).
    std::int32_t GetType() const;
    EndpointMessageId GetId() const;
    bool GetRequiresAcknowledgement() const;

    std::size_t GetSerializedSize() const override;

    // Throws SerializationException when a rule of a received address fails.
    static void ValidateAddress(const Address& address);
    static std::int32_t AddressTypeToProtocolBuffer(EndpointAddressType type);
    static EndpointAddressType AddressTypeFromProtocolBuffer(std::int32_t type);
    static void AddressToProtocolBuffer(const EndpointAddress& address, Address& message);
    static EndpointAddress AddressFromProtocolBuffer(const Address& message);

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::unique_ptr<Edge::Endpoint::ProtocolBuffer::Message_Header> m_header;
};

} // namespace Endpoint
} // namespace Tavrin
