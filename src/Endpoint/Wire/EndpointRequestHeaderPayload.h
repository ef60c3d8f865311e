#pragma once

#include "Endpoint/Wire/EdgeSchemaForward.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Tavrin {
namespace Endpoint {

// The request header (topic and subtopic) that routes a request or notification to
// its handler. From bytes it requires, in this order, a well-formed record, a topic
// and a subtopic (absent reads as empty); each failure throws SerializationException.
class EndpointRequestHeaderPayload : public Utility::ISerializable
{
public:
    EndpointRequestHeaderPayload(const std::string& topic, const std::string& subtopic);
    EndpointRequestHeaderPayload(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size);
    // An empty record, to be filled by Assign or Parse: a frame reader or writer
    // keeps one and reuses its texts for every request.
    EndpointRequestHeaderPayload();

    // What the constructors of the same arguments do, in place of what the record
    // held.
    void Assign(const std::string& topic, const std::string& subtopic);
    void Parse(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t size);
    ~EndpointRequestHeaderPayload() override;

    EndpointRequestHeaderPayload(const EndpointRequestHeaderPayload&) = delete;
    EndpointRequestHeaderPayload& operator=(const EndpointRequestHeaderPayload&) = delete;

    std::string GetTopic() const;
    std::string GetSubtopic() const;

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::unique_ptr<Edge::Endpoint::ProtocolBuffer::Payloads_Request_Header> m_header;
};

} // namespace Endpoint
} // namespace Tavrin
