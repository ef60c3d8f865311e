/*
 * Completes reads from the bytes that the receive window counts as in order. A read is either
 * answered at once through the io_service or kept in m_pendingRead, which OnDataReceivedImpl or
 * FailImpl later takes out and completes by a direct call. Bytes for the caller go through
 * CopyOut, whose buffer read also moves the read point that the tests here compare with the next
 * expected number. New data must be committed to the window before it is reported here, because
 * the first report consumes the SYN's number from the buffer.
 */
#include "Net/ReliableDatagram/TcpReadRequestHandler.h"

#include "Net/ReliableDatagram/ITcpDataSender.h"
#include "Net/ReliableDatagram/ITcpReceiveBuffer.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

const boost::system::error_code EndOfStream = boost::asio::error::eof;

boost::system::error_code SystemError(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

} // namespace

TcpReadRequestHandler::TcpReadRequestHandler(IO::io_service& service, ITcpReceiveWindow& receiveWindow,
                                             ITcpReceiveBuffer& receiveBuffer, ITcpDataSender& dataSender)
    : m_service(service)
    , m_receiveWindow(receiveWindow)
    , m_receiveBuffer(receiveBuffer)
    , m_dataSender(dataSender)
    , m_skipFirst(true)
{
}

void TcpReadRequestHandler::Post(const TcpIOHandler& handler, const boost::system::error_code& error,
                                 std::size_t bytes)
{
    // The lambda holds copies of the handler, error and count, so they outlive the caller's
    // references, and the handler runs from the io_service rather than inside the read call.
    boost::asio::post(m_service, [handler, error, bytes]() { handler(error, bytes); });
}

// The FIN sequence is one past the FIN's placeholder. With read point 100 and both next expected
// and FIN sequence at 106, the result is [100, 105). At read point 105 it is empty although 105 is
// below 106, and that difference is how callers recognise the end of the stream.
SequenceNumberRange TcpReadRequestHandler::GetReadable() const
{
    SequenceNumberRange readable(m_receiveWindow.GetReadPoint(), m_receiveWindow.GetNextExpected());
    if (m_receiveWindow.IsFinReceived() && readable.end == m_receiveWindow.GetFinSequence() && !readable.IsEmpty())
        --readable.end;
    return readable;
}

std::size_t TcpReadRequestHandler::CopyOut(const Utility::MutableBufferDescriptor& buffer)
{
    const SequenceNumberRange readable = GetReadable();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size, readable.GetLength()));
    if (n == 0)
        return 0;
    // Reading moves the read point to the range's end, so the right edge tested next already
    // includes the space just freed.
    m_receiveBuffer.Read(SequenceNumberRange(readable.begin, readable.begin + n), buffer, 0);
    // Nothing received waits for an acknowledgement, yet the window has opened far
    // enough to tell the peer: it hears at once. A failed stream sends nothing.
    if (!m_failure && m_receiveWindow.GetLastAcknowledgementSent() == m_receiveWindow.GetNextExpected() &&
        m_receiveWindow.GetAdvertisedRightEdge() > m_receiveWindow.GetLastAdvertisedRightEdge())
        m_dataSender.SendDataOrAcknowledgement();
    return n;
}

void TcpReadRequestHandler::AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer,
                                              const TcpIOHandler& handler)
{
    // An empty buffer is answered before anything else, since a count of 0 from CopyOut would
    // otherwise be reported as eof.
    if (buffer.size == 0)
        return Post(handler, boost::system::error_code(), 0);
    if (m_pendingRead)
        return Post(handler, SystemError(EALREADY), 0);
    const bool readable = m_receiveWindow.IsSynReceived() && !m_skipFirst && !GetReadable().IsEmpty();
    if (m_failure)
    {
        // The peer's failure leaves what it sent before readable; the stream's own
        // close or abort drops it.
        if (readable && m_failure != SystemError(ECANCELED))
            return Post(handler, boost::system::error_code(), CopyOut(buffer));
        return Post(handler, m_failure, 0);
    }
    if (m_receiveWindow.IsSynReceived() && !m_skipFirst &&
        m_receiveWindow.GetReadPoint() < m_receiveWindow.GetNextExpected())
    {
        // Only the FIN's placeholder is left when nothing is readable.
        const std::size_t n = CopyOut(buffer);
        return Post(handler, n > 0 ? boost::system::error_code() : EndOfStream, n);
    }
    m_pendingRead = PendingRead{buffer, handler};
}

void TcpReadRequestHandler::OnDataReceivedImpl(const SequenceNumberRange&)
{
    if (m_skipFirst)
    {
        m_skipFirst = false;
        std::uint8_t scratch = 0;
        const std::uint64_t readPoint = m_receiveWindow.GetReadPoint();
        // Reads the SYN's one number into a scratch byte just to move the read point past it. A
        // lone SYN at number 1 gives read point 1 and next expected 2; afterwards both are 2 and
        // there is nothing to deliver.
        m_receiveBuffer.Read(SequenceNumberRange(readPoint, readPoint + 1),
                             Utility::MutableBufferDescriptor(&scratch, 1), 0);
        if (m_receiveWindow.GetReadPoint() == m_receiveWindow.GetNextExpected())
            return;
    }
    if (!m_pendingRead || m_receiveWindow.GetReadPoint() == m_receiveWindow.GetNextExpected())
        return;
    PendingRead read = *m_pendingRead;
    // Cleared before the handler runs, so that the handler can start its next read without getting
    // EALREADY.
    m_pendingRead = boost::none;
    const std::size_t n = CopyOut(read.buffer);
    read.handler(n > 0 ? boost::system::error_code() : EndOfStream, n);
}

void TcpReadRequestHandler::FailImpl(const boost::system::error_code& error)
{
    // The first error stays; a later one does not replace it.
    if (!m_failure)
        m_failure = error;
    if (!m_pendingRead)
        return;
    const TcpIOHandler handler = m_pendingRead->handler;
    m_pendingRead = boost::none;
    handler(m_failure, 0);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
