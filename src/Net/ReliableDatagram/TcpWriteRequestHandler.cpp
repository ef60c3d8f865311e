/*
 * Carries each write and the shutdown through two lines: m_waiting until there is room, then
 * m_queue until the bytes have been sent. Admit moves entries from the first to the second and
 * raises the data-queued event for each, and OnDataSent completes them from the front. An
 * acknowledgement only runs Admit again. A failure is kept for good and empties both lines. No
 * lock guards this state, so calls must come one at a time, though they may nest through handlers.
 */
#include "Net/ReliableDatagram/TcpWriteRequestHandler.h"

#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpSendBuffer.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

boost::system::error_code SystemError(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

} // namespace

const std::uint64_t TcpWriteRequestHandler::SendLimit = 1024 * 1024;

TcpWriteRequestHandler::TcpWriteRequestHandler(IO::io_service& service, ITcpEventMediator& mediator,
                                               ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer)
    : m_service(service)
    , m_mediator(mediator)
    , m_sendWindow(sendWindow)
    , m_sendBuffer(sendBuffer)
    , m_shutdownAsked(false)
    , m_admitting(false)
{
}

SequenceNumberRange TcpWriteRequestHandler::Append(const Utility::ConstBufferDescriptor& bytes)
{
    const std::uint64_t queuedEnd = m_sendWindow.GetQueuedEnd();
    // The range is half open: 500 bytes at a queued end of 1000 take 1000 up to, not including,
    // 1500. The queued end is not moved here, yet the next append relies on its having moved.
    const SequenceNumberRange range(queuedEnd, queuedEnd + bytes.size);
    m_sendBuffer.Append(range, bytes, 0);
    return range;
}

void TcpWriteRequestHandler::AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& buffer,
                                                const TcpIOHandler& handler)
{
    boost::system::error_code error;
    // The size is tested first, so an empty write succeeds even after a shutdown or a failure, and
    // without waiting for earlier writes.
    if (buffer.size == 0)
        error = boost::system::error_code();
    else if (m_shutdownAsked)
        error = SystemError(ESHUTDOWN);
    else if (m_failure)
        error = m_failure;
    else
    {
        m_waiting.push_back(WaitingWrite{buffer, handler, false});
        return Admit();
    }
    // Posted, so that these handlers never run inside the caller's own call.
    boost::asio::post(m_service, [handler, error]() { handler(error, 0); });
}

void TcpWriteRequestHandler::AsyncShutdownWriteImpl(const TcpShutdownHandler& handler)
{
    // A shutdown after a failure would wait for a FIN that never goes out.
    const boost::system::error_code error = m_shutdownAsked ? SystemError(ESHUTDOWN) : m_failure;
    if (error)
    {
        boost::asio::post(m_service, [handler, error]() { handler(error); });
        return;
    }
    // Set when the shutdown is asked for, not when it is admitted, so no later write can line up
    // behind a FIN that is still waiting.
    m_shutdownAsked = true;
    m_waiting.push_back(WaitingWrite{Utility::ConstBufferDescriptor(),
                                     [handler](const boost::system::error_code& e, std::size_t) { handler(e); },
                                     true});
    Admit();
}

void TcpWriteRequestHandler::Admit()
{
    // Sending what is admitted completes writes, whose handlers may write again: those
    // writes join the waiting line and this loop takes them in turn.
    if (m_admitting)
        return;
    m_admitting = true;
    // The failure is tested on every pass, since raising the event below can lead to FailImpl.
    while (!m_waiting.empty() && !m_failure)
    {
        const WaitingWrite& front = m_waiting.front();
        const std::uint64_t unacknowledged = m_sendWindow.GetQueuedEnd() - m_sendWindow.GetOldestUnacknowledged();
        // Only what is already unacknowledged counts, not the size of the new write: at 1048575
        // bytes a write of any size goes, at 1048576 it waits. The shutdown ignores the limit but
        // still takes its turn.
        if (!front.shutdown && unacknowledged >= SendLimit)
            break;
        // Copied because the reference into the deque dies with the pop.
        const WaitingWrite write = front;
        m_waiting.pop_front();
        SequenceNumberRange range;
        if (write.shutdown)
        {
            // The FIN takes one sequence number, carried as a placeholder byte.
            static const std::uint8_t FinPlaceholder = 0;
            range = Append(Utility::ConstBufferDescriptor(&FinPlaceholder, 1));
            m_sendWindow.RequestShutdown();
            m_queue.push_back(QueuedWrite{range.end, 0, write.handler});
        }
        else
        {
            range = Append(write.buffer);
            m_queue.push_back(QueuedWrite{range.end, write.buffer.size, write.handler});
        }
        // Raised last: the event may send the range at once, and OnDataSentImpl must then find the
        // record in m_queue.
        m_mediator.RaiseDataQueued(range);
    }
    m_admitting = false;
}

void TcpWriteRequestHandler::OnAcknowledgementImpl() { Admit(); }

// Ends rise along the queue, so the loop stops at the first record not fully sent. A range ending
// at 1500 completes records ending at 1000 and 1500, but not one ending at 2000. Resending an
// older range finds its records already gone.
void TcpWriteRequestHandler::OnDataSentImpl(const SequenceNumberRange& range)
{
    // Each record leaves the queue before its handler runs, which may write again.
    while (!m_queue.empty() && m_queue.front().end <= range.end)
    {
        const QueuedWrite write = m_queue.front();
        m_queue.pop_front();
        write.handler(boost::system::error_code(), static_cast<std::size_t>(write.bytes));
    }
}

void TcpWriteRequestHandler::FailImpl(const boost::system::error_code& error)
{
    if (m_failure)
        return;
    // Stored before any handler runs, so a write made from one is refused instead of joining the
    // lines being emptied.
    m_failure = error;
    while (!m_queue.empty())
    {
        const QueuedWrite write = m_queue.front();
        m_queue.pop_front();
        write.handler(error, 0);
    }
    while (!m_waiting.empty())
    {
        const WaitingWrite write = m_waiting.front();
        m_waiting.pop_front();
        write.handler(error, 0);
    }
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
