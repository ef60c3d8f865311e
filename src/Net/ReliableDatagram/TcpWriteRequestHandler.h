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

// Writes: a write is queued whole at once while fewer than SendLimit bytes are
// unacknowledged (so a single write of any size goes), otherwise it waits, with the
// caller's buffer uncopied, until acknowledgements make room; writes and the
// shutdown are queued in the order they were asked for. Each write completes when
// its last byte has been sent once. Shutdown queues the FIN's placeholder after
// everything written before and completes when the FIN has gone out. Writes and
// shutdowns after a shutdown get ESHUTDOWN; after a failure they, and everything
// still queued or waiting, get the failure.
class TcpWriteRequestHandler : public ITcpWriteRequestHandler
{
public:
    // The unacknowledged bytes beyond which a new write waits: 1 MiB.
    static const std::uint64_t SendLimit;

    TcpWriteRequestHandler(IO::io_service& service, ITcpEventMediator& mediator, ITcpSendWindow& sendWindow,
                           ITcpSendBuffer& sendBuffer);

private:
    struct QueuedWrite
    {
        std::uint64_t end;
        std::uint64_t bytes;
        TcpIOHandler handler;
    };
    // A write (or, with shutdown set, the shutdown) not yet in the send buffer.
    struct WaitingWrite
    {
        Utility::ConstBufferDescriptor buffer;
        TcpIOHandler handler;
        bool shutdown;
    };

    void AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& buffer, const TcpIOHandler& handler) override;
    void AsyncShutdownWriteImpl(const TcpShutdownHandler& handler) override;
    void OnDataSentImpl(const SequenceNumberRange& range) override;
    void FailImpl(const boost::system::error_code& error) override;
    void OnAcknowledgementImpl() override;

    // Moves waiting writes into the send buffer while there is room.
    void Admit();
    // Appends the bytes at the queued end: the range they take.
    SequenceNumberRange Append(const Utility::ConstBufferDescriptor& bytes);

    IO::io_service& m_service;
    ITcpEventMediator& m_mediator;
    ITcpSendWindow& m_sendWindow;
    ITcpSendBuffer& m_sendBuffer;
    std::deque<QueuedWrite> m_queue;
    std::deque<WaitingWrite> m_waiting;
    bool m_shutdownAsked;
    bool m_admitting;
    boost::system::error_code m_failure;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
