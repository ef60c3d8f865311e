/*
 * Puts a bounded first-in, first-out queue in front of a sender that takes one message at a time.
 * The front entry stands for the send in flight and stays queued until its completion has been
 * handled, so a non-empty queue means that the inner sender is busy. Enqueue starts a message
 * itself only when the queue was empty; otherwise OnSendCompleted starts it when its turn comes. A
 * message that would break the count or byte limit cancels the waiting sends and itself, then
 * triggers the overflow handler. Inner sends, completion handlers and the overflow handler are
 * called with the mutex released.
 */
#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Endpoint {

namespace {

const char* const kPrefix = "[EndpointMessageSenderQueued] ";

std::size_t AddressBytes(const EndpointAddress& address)
{
    return address.GetId().size() + address.GetInstance().size();
}

// A message without content counts as 0 bytes here.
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

// With two addresses of 10 bytes each, a topic of 5, a subtopic of 3 and content of 1,000, the
// result is the object's size plus 1,028.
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

// These definitions give the constants storage, which a use by reference needs; their values are
// set in the class.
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

void EndpointMessageSenderQueued::DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                                                const EndpointSendCompletion& handler)
{
    // Measured here because Enqueue sees only a shared_ptr<void> and can no longer tell the
    // message's type. The message must not be null.
    const std::size_t bytes = MessageBytes(*message);
    Enqueue(Kind::Request, message, handler, bytes);
}

void EndpointMessageSenderQueued::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                                        const EndpointSendCompletion& handler)
{
    const std::size_t bytes = MessageBytes(*message);
    Enqueue(Kind::Acknowledgement, message, handler, bytes);
}

void EndpointMessageSenderQueued::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                               const EndpointSendCompletion& handler)
{
    const std::size_t bytes = MessageBytes(*message);
    Enqueue(Kind::Result, message, handler, bytes);
}

void EndpointMessageSenderQueued::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                              const EndpointSendCompletion& handler)
{
    const std::size_t bytes = MessageBytes(*message);
    Enqueue(Kind::Error, message, handler, bytes);
}

void EndpointMessageSenderQueued::Start(Kind kind, const boost::shared_ptr<void>& message)
{
    // Holds the decorator: the items behind this one must still go out. The caller's
    // handler waits in the front entry, so the completion is one shared pointer and
    // its copies in the layers below allocate nothing.
    const boost::shared_ptr<EndpointMessageSenderQueued> self = shared_from_this();
    const EndpointSendCompletion completion = [self](const boost::system::error_code& error) {
        self->OnSendCompleted(error);
    };
    // The casts are unchecked: kind must name the type the pointer was made from, as the four send
    // methods ensure by passing the two together.
    switch (kind)
    {
    case Kind::Request:
        return m_inner->AsyncSendRequestMessage(boost::static_pointer_cast<EndpointRequestMessage>(message),
                                                completion);
    case Kind::Acknowledgement:
        return m_inner->AsyncSendAcknowledgementMessage(
            boost::static_pointer_cast<EndpointAcknowledgementMessage>(message), completion);
    case Kind::Result:
        return m_inner->AsyncSendResultMessage(boost::static_pointer_cast<EndpointResultMessage>(message),
                                               completion);
    case Kind::Error:
        return m_inner->AsyncSendErrorMessage(boost::static_pointer_cast<EndpointErrorMessage>(message), completion);
    }
}

// Decides under the lock and acts after it. An empty canceled list means that the message was
// accepted; a refused message is itself put on that list, so it cannot be empty then.
void EndpointMessageSenderQueued::Enqueue(Kind kind, boost::shared_ptr<void> message,
                                          const EndpointSendCompletion& handler, std::size_t bytes)
{
    bool idle;
    std::vector<Entry> canceled;
    std::size_t heldMessages;
    std::size_t heldBytes;
    {
        Threading::ScopedLock lock(m_mutex);
        idle = m_queue.empty();
        heldMessages = m_queue.size() + 1;
        heldBytes = m_queuedBytes + bytes;
        // Both totals include the new message and the one in flight, and reaching a limit exactly
        // is allowed. A single message larger than the byte limit is refused even when the queue
        // is empty.
        if (heldMessages <= MaximumQueuedMessages && heldBytes <= MaximumQueuedBytes)
        {
            // The first item of an idle queue starts below, outside the lock; the
            // entry keeps only what its completion needs.
            m_queue.push_back(Entry{kind, idle ? boost::shared_ptr<void>() : std::move(message), handler, bytes});
            // Updated only on acceptance, so a refused message leaves nothing to subtract. The
            // size is kept in the entry so that the same number is taken off later.
            m_queuedBytes = heldBytes;
        }
        else
        {
            // The send in flight stays: only the inner sender can complete it.
            canceled.reserve(m_queue.size());
            // With four entries queued, three are taken off and the new message joins them, which
            // makes four cancellations, while the log reports five messages: the count that was
            // refused.
            while (m_queue.size() > 1)
            {
                m_queuedBytes -= m_queue.back().bytes;
                canceled.push_back(std::move(m_queue.back()));
                m_queue.pop_back();
            }
            // Entries were taken from the back, newest first; reversing them and adding the new
            // message last lets the handlers be posted in sending order.
            std::reverse(canceled.begin(), canceled.end());
            canceled.push_back(Entry{kind, std::move(message), handler, bytes});
        }
    }
    if (canceled.empty())
    {
        // The message was not moved into the entry in this case, so it is still valid here. A
        // concurrent Enqueue finds the entry in the queue and waits, so two sends cannot start
        // together.
        if (idle)
            Start(kind, message);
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
            // Posted, so a canceled handler does not run inside the call that caused the overflow.
            boost::asio::post(m_inner->GetIOService(), [handler, error] { handler(error); });
        }
    // Called directly on the sending thread, possibly before the posted cancellations have run.
    if (m_overflow)
        m_overflow();
}

// Works in two locked steps with the caller's handler between them. The front entry is still
// queued while the handler runs, so a send made from it lines up behind the waiting ones and does
// not start next to them. An overflow in between leaves the front entry alone, so front() is valid
// in both steps.
void EndpointMessageSenderQueued::OnSendCompleted(const boost::system::error_code& error)
{
    EndpointSendCompletion handler;
    {
        Threading::ScopedLock lock(m_mutex);
        handler.swap(m_queue.front().handler);
    }
    if (handler)
        handler(error);
    Kind kind = Kind::Request;
    boost::shared_ptr<void> next;
    {
        Threading::ScopedLock lock(m_mutex);
        // The bytes of a message count against the limit until its send has completed, not just
        // until it is started.
        m_queuedBytes -= m_queue.front().bytes;
        m_queue.pop_front();
        if (!m_queue.empty())
        {
            // Read after the handler has run, so sends it added or canceled are taken into
            // account. The next entry stays at the front without its message and now marks the
            // send in flight.
            kind = m_queue.front().kind;
            next.swap(m_queue.front().message);
        }
    }
    // Empty only when nothing was waiting; the next Enqueue then finds an idle queue and starts
    // its message itself.
    if (next)
        Start(kind, next);
}

} // namespace Endpoint
} // namespace Tavrin
