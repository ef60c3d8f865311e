#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Utility {
class ISerializable;
class SimpleBuffer;
} // namespace Utility
namespace Endpoint {

// A received or outgoing request (is request) or notification: an immutable record
// shared read-only between the frame reader or writer and the endpoint's dispatch.
class EndpointRequestMessage
{
public:
    // Copies the content into a buffer of its own (the frame reader's form).
    EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                           bool requiresAcknowledgement, bool isRequest, const std::string& topic,
                           const std::string& subtopic, const Utility::ConstBufferDescriptor& content);
    // Shares the content buffer; a null buffer stands for empty content.
    EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                           bool requiresAcknowledgement, bool isRequest, const std::string& topic,
                           const std::string& subtopic, const boost::shared_ptr<Utility::SimpleBuffer>& content);
    // Serialises the content record into a buffer of its own.
    EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                           bool requiresAcknowledgement, bool isRequest, const std::string& topic,
                           const std::string& subtopic, const Utility::ISerializable& content);

    const EndpointAddress& GetFrom() const { return m_from; }
    const EndpointAddress& GetTo() const { return m_to; }
    const EndpointMessageId& GetId() const { return m_id; }
    bool GetRequiresAcknowledgement() const { return m_requiresAcknowledgement; }
    bool IsRequest() const { return m_isRequest; }
    const std::string& GetTopic() const { return m_topic; }
    const std::string& GetSubtopic() const { return m_subtopic; }
    // Never null.
    const boost::shared_ptr<Utility::SimpleBuffer>& GetContent() const { return m_content; }

private:
    EndpointAddress m_from;
    EndpointAddress m_to;
    EndpointMessageId m_id;
    bool m_requiresAcknowledgement;
    bool m_isRequest;
    std::string m_topic;
    std::string m_subtopic;
    boost::shared_ptr<Utility::SimpleBuffer> m_content;
};

typedef boost::shared_ptr<EndpointRequestMessage> EndpointRequestMessagePtr;

} // namespace Endpoint
} // namespace Tavrin
