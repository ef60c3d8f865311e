/*
 * Builds result records whose content is copied, shared or serialised into a buffer that is never
 * null.
 */
#include "Endpoint/Wire/EndpointResultMessage.h"

#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {

// After the copy, the memory behind content may be reused or freed.
EndpointResultMessage::EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to,
                                             const EndpointMessageId& id,
                                             const Utility::ConstBufferDescriptor& content)
    : m_from(from)
    , m_to(to)
    , m_id(id)
    , m_content(boost::make_shared<Utility::SimpleBuffer>(content.data, content.size))
{
}

// The buffer stays shared with the caller, who must not alter it afterwards; null becomes a new
// empty buffer.
EndpointResultMessage::EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to,
                                             const EndpointMessageId& id,
                                             const boost::shared_ptr<Utility::SimpleBuffer>& content)
    : m_from(from)
    , m_to(to)
    , m_id(id)
    , m_content(content ? content : boost::make_shared<Utility::SimpleBuffer>())
{
}

// Serialises first, then hands the new buffer to the sharing constructor, so content need not
// outlive the call.
EndpointResultMessage::EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to,
                                             const EndpointMessageId& id, const Utility::ISerializable& content)
    : EndpointResultMessage(from, to, id, Utility::SerializeToSharedBuffer(content))
{
}

} // namespace Endpoint
} // namespace Tavrin
