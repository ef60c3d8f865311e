/*
 * Builds request and notification records; the three constructors differ only in how the content
 * reaches its shared buffer: copied, shared or serialised. Each leaves m_content pointing to a
 * buffer, so readers need no null check.
 */
#include "Endpoint/Wire/EndpointRequestMessage.h"

#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {

// The copy lets the message outlive the memory that content describes, which the caller may reuse
// as soon as this returns.
EndpointRequestMessage::EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to,
                                               const EndpointMessageId& id, bool requiresAcknowledgement,
                                               bool isRequest, const std::string& topic,
                                               const std::string& subtopic,
                                               const Utility::ConstBufferDescriptor& content)
    : m_from(from)
    , m_to(to)
    , m_id(id)
    , m_requiresAcknowledgement(requiresAcknowledgement)
    , m_isRequest(isRequest)
    , m_topic(topic)
    , m_subtopic(subtopic)
    , m_content(boost::make_shared<Utility::SimpleBuffer>(content.data, content.size))
{
}

// No bytes are copied, so a later change to the buffer by its other holders would show in this
// message; they have to leave it alone. A null pointer is replaced by a new empty buffer.
EndpointRequestMessage::EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to,
                                               const EndpointMessageId& id, bool requiresAcknowledgement,
                                               bool isRequest, const std::string& topic,
                                               const std::string& subtopic,
                                               const boost::shared_ptr<Utility::SimpleBuffer>& content)
    : m_from(from)
    , m_to(to)
    , m_id(id)
    , m_requiresAcknowledgement(requiresAcknowledgement)
    , m_isRequest(isRequest)
    , m_topic(topic)
    , m_subtopic(subtopic)
    , m_content(content ? content : boost::make_shared<Utility::SimpleBuffer>())
{
}

// Serialisation runs before the delegated constructor, and the resulting buffer is then shared
// without a second copy. The content object is needed only during this call, and if serialising it
// throws, no message comes into being.
EndpointRequestMessage::EndpointRequestMessage(const EndpointAddress& from, const EndpointAddress& to,
                                               const EndpointMessageId& id, bool requiresAcknowledgement,
                                               bool isRequest, const std::string& topic,
                                               const std::string& subtopic, const Utility::ISerializable& content)
    : EndpointRequestMessage(from, to, id, requiresAcknowledgement, isRequest, topic, subtopic,
                             Utility::SerializeToSharedBuffer(content))
{
}

} // namespace Endpoint
} // namespace Tavrin
