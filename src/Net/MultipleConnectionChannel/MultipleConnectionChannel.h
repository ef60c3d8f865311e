#pragma once

// One reliable, ordered byte stream over up to eight stream channels at once, the
// connections, numbered 0 to 7; the peer runs the same channel over the other ends.
// Data travels on the lowest-numbered connection that answers; when that one fails
// or goes silent, what the peer has not acknowledged goes out again on the next, so
// the stream lives as long as one connection does. The protocol itself is
// MultipleConnectionChannelCore; this class drives it over the connections' managed
// handles and one timer of the runtime.
//
// What it promises, beside IStreamChannel's contract:
//  - writes complete as soon as their bytes are in the send buffer; a write that
//    finds it full waits for acknowledgements to make room;
//  - async_shutdown_write completes once the peer has acknowledged every byte and
//    the end of stream, or with the channel's error (ETIMEDOUT after 30 s without
//    an acknowledgement, which also fails the channel): an owner may close the
//    channel from that completion without losing data;
//  - reads return the peer's bytes in order, then boost::asio::error::eof;
//  - the handler is posted with the number of a connection the channel dropped
//    while others remain, or with -1 when it dropped its last (the stream has then
//    failed with that connection's error); not after close() or abort();
//  - close() and abort() end every waiting operation with ECONNABORTED; close()
//    closes the connections gracefully and parks the channel with the
//    ClosedChannelManager, abort() aborts them at once. At a clean end (our FIN
//    acknowledged, the peer's received) close() leaves the connections to the
//    protocol's closing rules instead, which may still owe the peer the
//    acknowledgement of its FIN: the channel keeps itself and its connections
//    until each has been shut down both ways (at most 60 s), unless abort() comes
//    first; a second close() changes nothing.
//
// Logs go to the namespace "Tavrin.Library.Net.MultipleConnectionChannel". The one
// mutex is at the lock level given; the connections' channels must lock below it.
// Made with boost::make_shared; every operation may be called from any thread.

#include "IO/Channels/IManagedStreamChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {

// Told the number of a dropped connection, or -1 when the last one was dropped.
typedef boost::function<void(int)> MultipleConnectionChannelHandler;

class MultipleConnectionChannel : public IO::Channels::IStreamChannel,
                                  public boost::enable_shared_from_this<MultipleConnectionChannel>
{
public:
    // segmentSize: the largest payload of a segment this side sends (32,738 makes a
    // 32 KiB segment); sendBufferSize: unacknowledged bytes held; readBufferSize:
    // received bytes acknowledged ahead of the user's reads; the initial sequence
    // numbers of both directions; peerAcknowledgementThreshold: the peer's segment
    // size (also its longest segment, and an eighth of what it may send beyond our
    // acknowledgement); retransmissionThreshold: taken for the transport's sake and
    // not used, since anything unacknowledged is guarded by the timer. The first
    // connection is channel with its number (0 to 7). Sizes of 0 and other numbers
    // raise std::invalid_argument. Nothing is read before the first user operation.
    MultipleConnectionChannel(IO::io_service& service, std::size_t segmentSize, std::size_t sendBufferSize,
                              std::uint64_t ownInitialSequence, std::size_t readBufferSize,
                              std::uint64_t peerInitialSequence, std::size_t peerAcknowledgementThreshold,
                              std::size_t retransmissionThreshold, const IO::Channels::IStreamChannelPtr& channel,
                              int number, int lockLevel, const MultipleConnectionChannelHandler& handler);
    ~MultipleConnectionChannel() override;

    // Adds a connection (number 0 to 7, else std::invalid_argument). One already
    // under that number is replaced and aborted, without a call of the handler: the
    // new one starts from the oldest unacknowledged byte.
    void AddChannel(const IO::Channels::IStreamChannelPtr& channel, int number);

private:
    typedef MultipleConnectionChannelCore Core;
    typedef Core::ConnectionId ConnectionId;
    typedef Core::BufferPtr BufferPtr;

    struct Connection
    {
        int number;
        IO::Channels::IManagedStreamChannelPtr stream;
        BufferPtr receiveBuffer;
        // The buffer read into before, while the core keeps it (or none yet).
        BufferPtr spareBuffer;
        bool reading;
    };

    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    // All under the mutex.
    void Insert(ConnectionId id, const IO::Channels::IStreamChannelPtr& channel, int number);
    // Carries out what the core asked for, keeps a read outstanding on every
    // connection that wants one and sets the timer to the core's next deadline.
    void Process();
    void StartReads();
    void Reschedule();
    // Drops the channel's hold on itself once a graceful close is over.
    void LetSelfGo();

    void OnRead(ConnectionId id, const boost::system::error_code& error, std::size_t n);
    void OnWritten(ConnectionId id, const boost::system::error_code& error, std::size_t n);
    void OnShutdown(ConnectionId id, const boost::system::error_code& error);
    void OnTimer(std::uint64_t generation, const boost::system::error_code& error);

    void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n);
    void LogDebug(const std::string& text) const;
    void LogInfo(const std::string& text) const;

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    const int m_lockLevel;
    const MultipleConnectionChannelHandler m_handler;
    const std::size_t m_receiveBufferSize;
    Core m_core;
    std::vector<Core::Action> m_actions;
    std::map<ConnectionId, Connection> m_connections;
    const IO::IManagedTimerPtr m_timer;
    boost::optional<Chrono::steady_clock::time_point> m_timerExpiry;
    std::uint64_t m_timerGeneration;
    IO::Channels::IOHandler m_readHandler;
    IO::Channels::IOHandler m_writeHandler;
    IO::Channels::SimpleHandler m_shutdownHandler;
    bool m_closed;
    // Held while a close at a clean end lets the connections end.
    boost::shared_ptr<MultipleConnectionChannel> m_self;
};

typedef boost::shared_ptr<MultipleConnectionChannel> MultipleConnectionChannelPtr;

} // namespace Net
} // namespace Tavrin
