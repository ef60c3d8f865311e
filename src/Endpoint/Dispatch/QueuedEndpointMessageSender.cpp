/*
 * Turns each send into a stored callable and runs these one after another. Enqueue appends an
 * entry and, if the queue was empty, posts StartHead, which hands the head to the manager; OnSent
 * then removes it and hands over the next. The head stays in the queue while it is in flight, so a
 * non-empty queue means that a start is pending or a send is under way. The queue and
 * m_headStarted change together under m_mutex, and the manager is called outside it.
 */
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"

#include "IO/IOServiceSingleton.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

namespace Tavrin {
namespace Endpoint {

QueuedEndpointMessageSender::QueuedEndpointMessageSender(const ITransactionalEndpointMessageSenderPtr& manager)
    : QueuedEndpointMessageSender(IO::IOServiceSingleton::Instance()->GetIOService(), manager)
{
}

QueuedEndpointMessageSender::QueuedEndpointMessageSender(IO::io_service& service,
                                                         const ITransactionalEndpointMessageSenderPtr& manager)
    : m_service(service)
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0))
    , m_manager(manager)
    , m_headStarted(false)
{
}

// An entry gets an empty send handler here because no queue is left to advance, and
// shared_from_this cannot be used in a destructor. With three entries and a started head, the loop
// begins at 1 and sends the last two in order, without waiting between them.
QueuedEndpointMessageSender::~QueuedEndpointMessageSender()
{
    // What waits behind the head goes out now rather than vanish; the head is with
    // the manager already unless its start had not run yet.
    for (std::size_t i = m_headStarted ? 1 : 0; i < m_queue.size(); ++i)
        m_queue[i].send(m_queue[i].id, EndpointSendHandler());
}

// Needs the sender to be owned by a boost::shared_ptr, so it cannot be called from the constructor
// or destructor.
EndpointSendHandler QueuedEndpointMessageSender::SendHandler()
{
    return EndpointSendHandler::Create(shared_from_this(), &QueuedEndpointMessageSender::OnSent);
}

EndpointMessageId QueuedEndpointMessageSender::AsyncSendRequestImpl(
    const EndpointAddress& to, const std::string& topic, const std::string& subtopic,
    const Utility::ISerializable& content, const EndpointErrorHandler& errorHandler,
    const Duration& acknowledgementTimeout, const EndpointAcknowledgementHandler& acknowledgementHandler,
    const Duration& resultTimeout, const EndpointResultHandler& resultHandler)
{
    // Serialized before returning, since the caller's content may have changed or gone by the time
    // the entry's turn comes.
    const boost::shared_ptr<Utility::SimpleBuffer> bytes = Utility::SerializeToSharedBuffer(content);
    const ITransactionalEndpointMessageSenderPtr manager = m_manager;
    // The id is made now, not at the hand-over, so that the caller has it while the request still
    // waits.
    const EndpointMessageId id = manager->GenerateMessageId();
    // Captures the manager and not this, so the entry does not depend on the queue object and the
    // destructor can run it too. The shared pointer keeps the bytes alive as long as the callable
    // exists.
    Enqueue(id, [manager, to, topic, subtopic, bytes, errorHandler, acknowledgementTimeout, acknowledgementHandler,
                 resultTimeout, resultHandler](const EndpointMessageId& queuedId, const EndpointSendHandler& sent) {
        const Utility::SerializableBuffer body{Utility::ConstBufferDescriptor(*bytes)};
        manager->AsyncSendRequestExpectingAcknowledgementAndResult(to, queuedId, topic, subtopic, body, sent,
                                                                   errorHandler, acknowledgementTimeout,
                                                                   acknowledgementHandler, resultTimeout,
                                                                   resultHandler);
    });
    return id;
}

void QueuedEndpointMessageSender::AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id)
{
    const ITransactionalEndpointMessageSenderPtr manager = m_manager;
    Enqueue(id, [manager, to](const EndpointMessageId& queuedId, const EndpointSendHandler& sent) {
        manager->AsyncSendAcknowledgement(to, queuedId, sent);
    });
}

void QueuedEndpointMessageSender::AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                                     const boost::system::error_code& error)
{
    const ITransactionalEndpointMessageSenderPtr manager = m_manager;
    Enqueue(id, [manager, to, error](const EndpointMessageId& queuedId, const EndpointSendHandler& sent) {
        manager->AsyncSendError(to, queuedId, error, sent);
    });
}

void QueuedEndpointMessageSender::AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                                      const Utility::ISerializable& content)
{
    const boost::shared_ptr<Utility::SimpleBuffer> bytes = Utility::SerializeToSharedBuffer(content);
    const ITransactionalEndpointMessageSenderPtr manager = m_manager;
    Enqueue(id, [manager, to, bytes](const EndpointMessageId& queuedId, const EndpointSendHandler& sent) {
        manager->AsyncSendResult(to, queuedId, Utility::SerializableBuffer(Utility::ConstBufferDescriptor(*bytes)), sent);
    });
}

// Just the step from empty to non-empty starts anything. If A enters an empty queue, StartHead is
// posted; B, queued behind A, posts nothing and is handed over by OnSent when A is done.
void QueuedEndpointMessageSender::Enqueue(const EndpointMessageId& id, const DeferredSend& send)
{
    bool wasEmpty;
    {
        Threading::ScopedLock lock(m_mutex);
        // Read before the push and under the same lock, so that of two threads queueing at once
        // only one sees an empty queue.
        wasEmpty = m_queue.empty();
        m_queue.push_back(Entry{id, send});
    }
    if (wasEmpty)
    {
        // The posted call owns a reference, so the sender outlives it. Posting also keeps the
        // manager from being called inside the caller's own call.
        const boost::shared_ptr<QueuedEndpointMessageSender> self = shared_from_this();
        boost::asio::post(m_service, [self]() { self->StartHead(); });
    }
}

void QueuedEndpointMessageSender::StartHead()
{
    Entry head;
    {
        Threading::ScopedLock lock(m_mutex);
        // Guards against handing the same head over twice.
        if (m_queue.empty() || m_headStarted)
            return;
        m_headStarted = true;
        head = m_queue.front();
    }
    // Runs on a copy after the lock is released, so the manager's work never happens under
    // m_mutex.
    head.send(head.id, SendHandler());
}

// A failed send is removed like a successful one, so one bad message does not hold up those behind
// it.
void QueuedEndpointMessageSender::OnSent(const EndpointMessageId&, const boost::system::error_code& error)
{
    Entry next;
    {
        Threading::ScopedLock lock(m_mutex);
        if (!m_queue.empty())
            m_queue.pop_front();
        // Set in the same locked step as the removal, so the flag always describes the new head.
        // With A and B queued, A's end leaves B with the flag true; B's end leaves an empty queue
        // with the flag false, and the next Enqueue posts a start again.
        m_headStarted = !m_queue.empty();
        if (m_headStarted)
            next = m_queue.front();
    }
    if (error)
        Utility::LogAt{Utility::LogLevel::Error}(error, "[QueuedEndpointMessageSender] Send failed:");
    // The callable is still empty when no entry was left to copy.
    if (next.send)
        next.send(next.id, SendHandler());
}

} // namespace Endpoint
} // namespace Tavrin
