#pragma once

#include "Endpoint/Wire/EdgeSchemaForward.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tavrin {
namespace Endpoint {

// The payload of an edge error: category name, code, description and details. From
// bytes it requires, in this order, a well-formed record, a category, a code other
// than 0 and a description (details may be empty); each failure throws
// SerializationException.
class EndpointErrorPayload : public Utility::ISerializable
{
public:
    EndpointErrorPayload(const std::string& category, std::int32_t code, const std::string& description,
                         const std::string& details);
    EndpointErrorPayload(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size);
    ~EndpointErrorPayload() override;

    EndpointErrorPayload(const EndpointErrorPayload&) = delete;
    EndpointErrorPayload& operator=(const EndpointErrorPayload&) = delete;

    std::string GetCategory() const;
    std::int32_t GetCode() const;
    std::string GetDescription() const;
    std::string GetDetails() const;

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::unique_ptr<Edge::Endpoint::ProtocolBuffer::Payloads_Error> m_error;
};

} // namespace Endpoint
} // namespace Tavrin
