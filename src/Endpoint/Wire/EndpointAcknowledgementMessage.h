/*
 * Carries the sender, the recipient and the id of one acknowledgement as copies made at
 * construction. With no setters, holders of the same shared pointer can read it without one
 * changing it for the others.
 */
#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// Confirms the receipt of the notification or request with the same id.
class EndpointAcknowledgementMessage
{
public:
    EndpointAcknowledgementMessage(const EndpointAddress& from, const EndpointAddress& to,
                                   const EndpointMessageId& id)
        : m_from(from)
        , m_to(to)
        , m_id(id)
    {
    }

    // The getters return references into the message, which stay valid only while it lives.
    const EndpointAddress& GetFrom() const { return m_from; }
    const EndpointAddress& GetTo() const { return m_to; }
    const EndpointMessageId& GetId() const { return m_id; }

private:
    EndpointAddress m_from;
    EndpointAddress m_to;
    EndpointMessageId m_id;
};

typedef boost::shared_ptr<EndpointAcknowledgementMessage> EndpointAcknowledgementMessagePtr;

} // namespace Endpoint
} // namespace Tavrin
