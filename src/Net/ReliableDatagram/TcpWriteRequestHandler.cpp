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

TcpWriteRequestHandler::TcpWriteRequestHandler(IO::io_service& service, ITcpEventMediator& mediator,
                                               ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer)
    : m_service(service), m_mediator(mediator), m_sendWindow(sendWindow), m_sendBuffer(sendBuffer)
{
}

SequenceNumberRange TcpWriteRequestHandler::Append(const Utility::ConstBufferDescriptor& bytes)
{
    const std::uint64_t queuedEnd = m_sendWindow.GetQueuedEnd();
    const SequenceNumberRange range(queuedEnd, queuedEnd + bytes.size);
    m_sendBuffer.Append(range, bytes, 0);
    return range;
}

void TcpWriteRequestHandler::AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& buffer,
                                                const TcpIOHandler& handler)
{
    boost::system::error_code error;
    if (buffer.size == 0)
        error = boost::system::error_code();
    else if (m_sendWindow.IsShutdownRequested())
        error = SystemError(ESHUTDOWN);
    else if (m_failure)
        error = m_failure;
    else
    {
        const SequenceNumberRange range = Append(buffer);
        m_queue.push_back(QueuedWrite{range.end, buffer.size, handler});
        return m_mediator.RaiseDataQueued(range);
    }
    boost::asio::post(m_service, [handler, error]() { handler(error, 0); });
}

void TcpWriteRequestHandler::AsyncShutdownWriteImpl(const TcpShutdownHandler& handler)
{
    // A shutdown after a failure would wait for a FIN that never goes out.
    const boost::system::error_code error = m_sendWindow.IsShutdownRequested() ? SystemError(ESHUTDOWN) : m_failure;
    if (error)
    {
        boost::asio::post(m_service, [handler, error]() { handler(error); });
        return;
    }
    // The FIN takes one sequence number, carried as a placeholder byte.
    static const std::uint8_t FinPlaceholder = 0;
    const SequenceNumberRange range = Append(Utility::ConstBufferDescriptor(&FinPlaceholder, 1));
    m_sendWindow.RequestShutdown();
    m_queue.push_back(QueuedWrite{range.end, 0, [handler](const boost::system::error_code& e, std::size_t) {
                                      handler(e);
                                  }});
    m_mediator.RaiseDataQueued(range);
}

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
    m_failure = error;
    while (!m_queue.empty())
    {
        const QueuedWrite write = m_queue.front();
        m_queue.pop_front();
        write.handler(error, 0);
    }
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
