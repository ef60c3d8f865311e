#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <string>
#include <utility>

namespace Tavrin {
namespace Endpoint {

namespace {

const char* const kPrefix = "[EndpointMessageSenderQueued] ";

std::size_t AddressBytes(const EndpointAddress& address)
{
    return address.GetId().size() + address.GetInstance().size();
}

std::size_t ContentBytes(const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    return content ? content->GetSize() : 0;
}

// What a queued message holds, roughly: the object and the texts and bytes it owns.
template <typename Message>
std::size_t HeldBytes(const Message& message)
{
    return sizeof(Message) + AddressBytes(message.GetFrom()) + AddressBytes(message.GetTo());
}

std::size_t MessageBytes(const EndpointRequestMessage& message)
{
    return HeldBytes(message) + message.GetTopic().size() + message.GetSubtopic().size() +
           ContentBytes(message.GetContent());
}

std::size_t MessageBytes(const EndpointAcknowledgementMessage& message)
{
    return HeldBytes(message);
}

std::size_t MessageBytes(const EndpointResultMessage& message)
{
    return HeldBytes(message) + ContentBytes(message.GetContent());
}

std::size_t MessageBytes(const EndpointErrorMessage& message)
{
    return HeldBytes(message) + message.GetCategory().size() + message.GetDescription().size() +
           message.GetDetails().size();
}

} // namespace

const std::size_t EndpointMessageSenderQueued::MaximumQueuedMessages;
const std::size_t EndpointMessageSenderQueued::MaximumQueuedBytes;

boost::shared_ptr<EndpointMessageSenderQueued> EndpointMessageSenderQueued::Create(const IEndpointMessageSenderPtr& inner,
                                                                                   const OverflowHandler& overflow)
{
    return boost::shared_ptr<EndpointMessageSenderQueued>(new EndpointMessageSenderQueued(inner, overflow));
}

EndpointMessageSenderQueued::EndpointMessageSenderQueued(const IEndpointMessageSenderPtr& inner,
                                                         const OverflowHandler& overflow)
    : m_inner(inner)
    , m_overflow(overflow)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_queuedBytes(0)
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
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendRequestMessage(message, self->Completion(handler)); },
            handler, MessageBytes(*message));
}

void EndpointMessageSenderQueued::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                                        const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue(
        [self, message, handler]() {
            self->m_inner->AsyncSendAcknowledgementMessage(message, self->Completion(handler));
        },
        handler, MessageBytes(*message));
}

void EndpointMessageSenderQueued::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                               const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendResultMessage(message, self->Completion(handler)); },
            handler, MessageBytes(*message));
}

void EndpointMessageSenderQueued::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                              const EndpointSendCompletion& handler)
{
    EndpointMessageSenderQueued* self = this;
    Enqueue([self, message, handler]() { self->m_inner->AsyncSendErrorMessage(message, self->Completion(handler)); },
            handler, MessageBytes(*message));
}

void EndpointMessageSenderQueued::Enqueue(const WorkItem& item, const EndpointSendCompletion& handler,
                                          std::size_t bytes)
{
    bool idle;
    std::deque<Entry> canceled;
    std::size_t heldMessages;
    std::size_t heldBytes;
    {
        Threading::ScopedLock lock(m_mutex);
        idle = m_queue.empty();
        heldMessages = m_queue.size() + 1;
        heldBytes = m_queuedBytes + bytes;
        if (heldMessages <= MaximumQueuedMessages && heldBytes <= MaximumQueuedBytes)
        {
            m_queue.push_back(Entry{item, handler, bytes});
            m_queuedBytes = heldBytes;
        }
        else
        {
            // The send in flight stays: only the inner sender can complete it.
            while (m_queue.size() > 1)
            {
                m_queuedBytes -= m_queue.back().bytes;
                canceled.push_front(std::move(m_queue.back()));
                m_queue.pop_back();
            }
            canceled.push_back(Entry{item, handler, bytes});
        }
    }
    if (canceled.empty())
    {
        if (idle)
            item();
        return;
    }
    Utility::LogAt{Utility::LogLevel::Error}(std::string(kPrefix) + "Sending queue full at " + std::to_string(heldMessages) +
                                    " messages and " + std::to_string(heldBytes) +
                                    " bytes: ending the link, " + std::to_string(canceled.size()) +
                                    " sends canceled");
    const boost::system::error_code error(ECANCELED, boost::system::system_category());
    for (const Entry& entry : canceled)
        if (entry.handler)
        {
            const EndpointSendCompletion handler = entry.handler;
            boost::asio::post(m_inner->GetIOService(), [handler, error] { handler(error); });
        }
    if (m_overflow)
        m_overflow();
}

void EndpointMessageSenderQueued::OnSendCompleted(const boost::system::error_code& error,
                                                  const EndpointSendCompletion& handler)
{
    if (handler)
        handler(error);
    WorkItem next;
    {
        Threading::ScopedLock lock(m_mutex);
        m_queuedBytes -= m_queue.front().bytes;
        m_queue.pop_front();
        if (!m_queue.empty())
            next = m_queue.front().start;
    }
    if (next)
        next();
}

} // namespace Endpoint
} // namespace Tavrin
