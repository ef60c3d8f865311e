#pragma once

#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpWriteRequestHandler.h"

#include <cstdint>
#include <deque>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpSendBuffer;
class ITcpSendWindow;

// Writes: the whole buffer is queued at once (the caller's pace is set by the
// completions), and each write completes when its last byte has been sent once.
// Shutdown queues the FIN's placeholder and completes when the FIN has gone out.
// Writes and shutdowns after a shutdown get ESHUTDOWN; after a failure they, and
// everything still queued, get the failure.
class TcpWriteRequestHandler : public ITcpWriteRequestHandler
{
public:
    TcpWriteRequestHandler(IO::io_service& service, ITcpEventMediator& mediator, ITcpSendWindow& sendWindow,
                           ITcpSendBuffer& sendBuffer);

private:
    struct QueuedWrite
    {
        std::uint64_t end;
        std::uint64_t bytes;
        TcpIOHandler handler;
    };

    void AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& buffer, const TcpIOHandler& handler) override;
    void AsyncShutdownWriteImpl(const TcpShutdownHandler& handler) override;
    void OnDataSentImpl(const SequenceNumberRange& range) override;
    void FailImpl(const boost::system::error_code& error) override;

    // Appends the bytes at the queued end: the range they take.
    SequenceNumberRange Append(const Utility::ConstBufferDescriptor& bytes);

    IO::io_service& m_service;
    ITcpEventMediator& m_mediator;
    ITcpSendWindow& m_sendWindow;
    ITcpSendBuffer& m_sendBuffer;
    std::deque<QueuedWrite> m_queue;
    boost::system::error_code m_failure;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
