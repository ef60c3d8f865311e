#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {
class ISerializable;
class SimpleBuffer;
} // namespace Utility
namespace Endpoint {

// The result answering the request with the same id: an immutable shared record.
class EndpointResultMessage
{
public:
    // Copies the content (the frame reader's form).
    EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                          const Utility::ConstBufferDescriptor& content);
    // Shares the content; a null buffer stands for empty content.
    EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                          const boost::shared_ptr<Utility::SimpleBuffer>& content);
    EndpointResultMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                          const Utility::ISerializable& content);

    const EndpointAddress& GetFrom() const { return m_from; }
    const EndpointAddress& GetTo() const { return m_to; }
    const EndpointMessageId& GetId() const { return m_id; }
    // Never null.
    const boost::shared_ptr<Utility::SimpleBuffer>& GetContent() const { return m_content; }

private:
    EndpointAddress m_from;
    EndpointAddress m_to;
    EndpointMessageId m_id;
    boost::shared_ptr<Utility::SimpleBuffer> m_content;
};

typedef boost::shared_ptr<EndpointResultMessage> EndpointResultMessagePtr;

} // namespace Endpoint
} // namespace Tavrin
