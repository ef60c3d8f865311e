#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"

#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Endpoint {

boost::shared_ptr<EndpointMessageSenderQueued> EndpointMessageSenderQueued::Create(const IEndpointMessageSenderPtr& inner)
{
    return boost::shared_ptr<EndpointMessageSenderQueued>(new EndpointMessageSenderQueued(inner));
}

EndpointMessageSenderQueued::EndpointMessageSenderQueued(const IEndpointMessageSenderPtr& inner)
    : m_inner(inner)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
{
}

EndpointMessageSenderQueued::~EndpointMessageSenderQueued() = default;

EndpointSendCompletion EndpointMessageSenderQueued::Completion(const EndpointSendCompletion& handler)
{
    // Holds the decorator: the items behind this one must still go out.
    const boost::shared_ptr<EndpointMessageSenderQueued> self = shared_from_this();
    return [self, handler](const boost::system::error_code& error) { self->OnSendCompleted(error, handler); };
}

void EndpointMessageSenderQueued::DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                                                const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendRequestMessage(message, self->Completion(handler)); });
}

void EndpointMessageSenderQueued::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                                        const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() {
        self->m_inner->AsyncSendAcknowledgementMessage(message, self->Completion(handler));
    });
}

void EndpointMessageSenderQueued::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                               const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendResultMessage(message, self->Completion(handler)); });
}

void EndpointMessageSenderQueued::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                              const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendErrorMessage(message, self->Completion(handler)); });
}

void EndpointMessageSenderQueued::Enqueue(const WorkItem& item)
{
    bool idle;
    {
        Threading::ScopedLock lock(m_mutex);
        idle = m_queue.empty();
        m_queue.push_back(item);
    }
    if (idle)
        item();
}

void EndpointMessageSenderQueued::OnSendCompleted(const boost::system::error_code& error,
                                                  const EndpointSendCompletion& handler)
{
    if (handler)
        handler(error);
    WorkItem next;
    {
        Threading::ScopedLock lock(m_mutex);
        m_queue.pop_front();
        if (!m_queue.empty())
            next = m_queue.front();
    }
    if (next)
        next();
}

} // namespace Endpoint
} // namespace Tavrin
