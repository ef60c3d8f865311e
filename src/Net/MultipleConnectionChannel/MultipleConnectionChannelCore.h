#pragma once

// The protocol of the multiple-connection channel without its sockets: one reliable,
// ordered byte stream over up to eight connections (numbered 0 to 7), each carrying
// segments of a 30-byte header (MultipleConnectionSegmentHeader) and a payload.
//
// The core is fed what happens (bytes received on a connection, in chunks of any
// size; the end of a connection's reads; a finished segment write; the user's reads,
// writes and shut-down; the time) and answers with actions for its driver, taken in
// the order given (segments to write, connections to shut down or drop, completions
// of the user's pending operations, connection losses to report), and with the next
// time at which it wants OnTimer. It never blocks, starts no I/O and reads no clock:
// every call carries the current time. Not synchronised: its driver serialises calls.
//
// The rules, beside the segment format:
//  - data goes to the lowest-numbered connection that is not stalled, one write at
//    a time per connection (of up to segmentsPerWrite segments back to back, when
//    that much is waiting); each connection sends from its own position,
//    which acknowledgements raise, so a connection that takes over sends only what
//    the peer has not acknowledged;
//  - the retransmission timer runs whenever anything is unacknowledged; when it
//    expires, every connection is stalled (until a header arrives on it) and the
//    unacknowledged data goes out again on the connections after it. Only that
//    stalls a connection: once a header arrives on it again, new data goes back to
//    it, whichever connections the peer still sends on;
//  - received data is acknowledged on every connection that it arrives on, beside
//    the one that carries our data: a peer sends on a later connection when the
//    earlier ones went silent for it, so it looks for the acknowledgement there
//    (and a connection dead both ways swallows the ones sent on it);
//  - every connection is read whatever the user does, so acknowledgements are never
//    stuck behind unread data: the core holds at most what the peer may send beyond
//    the last acknowledgement (PeerSendBufferSegments of its segments), acknowledges
//    no further than its read buffer has room for, and acknowledges again when a
//    user read makes room. A peer that sends past that window, or a segment longer
//    than its announced segment size, fails its connection with EPROTO;
//  - received data is acknowledged at once when the peer's segment size of it is
//    unacknowledged (or the peer's FIN), otherwise within AcknowledgementDelay; "at
//    once" is after the whole chunk received, so that segments that arrived together
//    are acknowledged together;
//  - a shut-down completes when the peer has acknowledged the FIN byte, or fails
//    with ETIMEDOUT (and the channel with it) after ShutdownTimeout without any
//    acknowledgement;
//  - once both directions are done, the connections are shut down at once only
//    when the peer has shown that it holds our acknowledgement of its FIN; else
//    the core keeps reading to answer a FIN sent again, and shuts each connection
//    down when the peer has shut it down, or after ShutdownTimeout;
//  - the user's close once both directions are done (a clean end) leaves that to
//    run: the connections are still read, shut down by the rule above and dropped
//    once each has been shut down both ways, or ShutdownTimeout after the last
//    moment the rule above could shut them down. Any other close, and abort, ends
//    the protocol at once;
//  - a peer's mask drops our connection n only once it has listed n, and, where
//    n replaced an earlier connection of that number, only when it echoes a
//    timestamp of ours from after the replacement.

#include "IO/Chrono.h"
#include "Net/Interfaces/RoundTripTimeoutEstimator.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"
#include "Net/MultipleConnectionChannel/PagedByteQueue.h"
#include "Net/MultipleConnectionChannel/ReceivedByteQueue.h"

#include <boost/asio/buffer.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {

class MultipleConnectionChannelCore : private boost::noncopyable
{
public:
    typedef Chrono::steady_clock::time_point time_point;
    typedef Chrono::steady_clock::duration duration;
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;
    // Tells the connections apart across replacements of one number.
    typedef std::uint64_t ConnectionId;

    static constexpr int MaxConnections = 8;
    // The peer's send buffer in its own segments: how far it may send beyond the
    // last acknowledgement.
    static constexpr std::size_t PeerSendBufferSegments = 8;
    static const duration MinimumRetransmissionTimeout; // 500 ms
    static const duration MaximumRetransmissionTimeout; // 60 s
    static const duration InitialRetransmissionTimeout; // 3 s, also after a reset
    static const duration AcknowledgementDelay;         // 200 ms
    static const duration ShutdownTimeout;              // 30 s

    struct Settings
    {
        std::size_t segmentSize = 0;     // the largest payload this side sends
        std::size_t sendBufferSize = 0;  // unacknowledged bytes held, FIN byte included
        std::uint64_t ownInitialSequence = 0;
        std::size_t readBufferSize = 0;  // received bytes acknowledged ahead of the user's reads
        std::uint64_t peerInitialSequence = 0;
        // The peer's segment size: the longest segment it may send, the received bytes
        // that call for an acknowledgement at once, and (times PeerSendBufferSegments)
        // what it may send beyond our acknowledgement. Taken as at most segmentSize,
        // so that a peer's announcement cannot make the core hold more than its own.
        std::size_t peerSegmentSize = 0;
        // Segments one write may carry back to back (at least 1): the bytes on the
        // wire are the same, in fewer system calls when data is waiting.
        std::size_t segmentsPerWrite = 1;
    };

    // The bytes of one segment write, in place: each segment's header, encoded here,
    // followed by its payload in the send queue's pages, which this holds. Those
    // bytes stay unchanged while it lives, whatever is acknowledged meanwhile.
    struct SegmentWrite
    {
        std::vector<boost::asio::const_buffer> buffers;
        std::vector<std::uint8_t> headers;
        std::vector<PagedByteQueue::Page> pages;
    };
    typedef boost::shared_ptr<const SegmentWrite> SegmentWritePtr;

    struct Action
    {
        enum Type
        {
            // Write the size bytes of segment's buffers on the connection, in order (one
            // segment or more, back to back), keeping segment until the write is done;
            // then OnSegmentWritten.
            SendSegment,
            // Shut the connection's sending direction down, then OnConnectionShutdown.
            ShutdownConnection,
            // The connection has left the core: abort it; nothing it reports counts now.
            DropConnection,
            // The pending user read, write or shut-down is done: error and bytes.
            ReadCompleted,
            WriteCompleted,
            ShutdownCompleted,
            // Tell the owner that connection number was dropped (-1: the last one).
            ConnectionLost,
        };

        Type type;
        ConnectionId connection;
        int number;
        SegmentWritePtr segment;
        std::size_t size;
        boost::system::error_code error;
    };

    // An operation's immediate result.
    struct Result
    {
        boost::system::error_code error;
        std::size_t bytes;
    };

    // Sizes of 0 (or a segment size above 2^32 - 1) raise std::invalid_argument.
    // logPrefix starts every log line.
    MultipleConnectionChannelCore(const Settings& settings, const std::string& logPrefix, const time_point& now);

    // ---- Connections.

    // Adds connection number (0 to 7, else std::invalid_argument), sending from the
    // oldest unacknowledged byte. A connection of that number already there is
    // replaced: it is dropped without a loss report, since its owner replaced it.
    ConnectionId AddConnection(int number, const time_point& now);
    bool HasConnection(ConnectionId id) const;
    // Whether the driver should keep a read outstanding on the connection.
    bool WantsRead(ConnectionId id) const;
    // The connection's number, or -1.
    int GetNumber(ConnectionId id) const;
    // n bytes read from the connection, any chunk of its stream.
    void OnReceived(ConnectionId id, const std::uint8_t* data, std::size_t n, const time_point& now);
    // The same for the first n bytes of chunk, which the core may keep to hold bytes
    // of it in place until the user reads them; it says whether it keeps chunk. The
    // driver reads into another buffer while the core keeps chunk; the core keeps
    // one chunk at a time, and has given up the one before by the time it keeps
    // another.
    bool OnReceived(ConnectionId id, const BufferPtr& chunk, std::size_t n, const time_point& now);
    // The connection's reads have ended with error (boost::asio::error::eof at end of stream).
    void OnReceiveFailed(ConnectionId id, const boost::system::error_code& error, const time_point& now);
    void OnSegmentWritten(ConnectionId id, const boost::system::error_code& error, const time_point& now);
    void OnConnectionShutdown(ConnectionId id, const boost::system::error_code& error);

    // ---- The user's operations: an immediate result, or none when the operation
    // waits (its Read/Write/ShutdownCompleted action follows). A waiting read or
    // write keeps the caller's memory until it completes.

    boost::optional<Result> Read(std::uint8_t* data, std::size_t size, const time_point& now);
    boost::optional<Result> Write(const std::uint8_t* data, std::size_t size, const time_point& now);
    boost::optional<boost::system::error_code> ShutdownWrite(const time_point& now);
    // The user closed (graceful) or aborted the channel: waiting operations complete
    // with ECONNABORTED and no loss is reported any more. Abort also empties the core
    // of its connections (without actions: the driver aborts them itself). Close at
    // a clean end keeps the connections until they have ended (see the rules above);
    // a second Close changes nothing.
    void Close(const time_point& now);
    void Abort(const time_point& now);

    // ---- Time.

    boost::optional<time_point> GetNextDeadline() const;
    void OnTimer(const time_point& now);

    // The actions since the last call, oldest first.
    void TakeActions(std::vector<Action>& actions);

    // ---- State, for the driver's logs and for tests.

    std::uint8_t GetOwnConnectionMask() const { return m_ownMask; }
    duration GetRetransmissionTimeout() const { return m_estimator.GetRetransmissionTimeout(); }
    bool IsFinished() const;
    // Closed by the user at a clean end, with connections still ending: its driver
    // keeps them (and itself) until this turns false.
    bool IsClosingGracefully() const;
    std::size_t GetHeldReceivedBytes() const { return m_receiveBuffer.GetUsedSize(); }
    // The storage that the received bytes held take now.
    std::size_t GetReceiveBufferStorage() const { return m_receiveBuffer.GetAllocatedSize(); }
    std::size_t GetUnacknowledgedBytes() const { return m_sendBuffer.GetUsedSize(); }

private:
    struct Connection
    {
        bool present = false;
        ConnectionId id = 0;
        int number = 0;
        std::uint8_t header[MultipleConnectionSegmentHeader::Size] = {};
        std::size_t headerBytes = 0;
        std::uint64_t payloadSequence = 0;
        std::uint32_t payloadRemaining = 0;
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0; // the acknowledgement its last segment carried
        std::uint64_t receivedEnd = 0;  // the end of the peer's data that arrived on it
        bool stalled = false;
        bool writing = false;
        bool shutdownSent = false;
        bool shutdownDone = false; // its shut-down has completed, or failed
        bool readEnded = false;
        bool acknowledgementOwed = false; // a duplicate arrived on it
        std::uint32_t addedAt = 0;        // our timestamp when it replaced an earlier one, else 0
        bool peerListed = false;          // the peer's mask has listed it since
    };

    struct PendingRead
    {
        std::uint8_t* data;
        std::size_t size;
        std::size_t filled; // bytes taken from the chunk being received
    };
    struct PendingWrite
    {
        const std::uint8_t* data;
        std::size_t size;
    };

    Connection* Find(ConnectionId id);
    const Connection* Find(ConnectionId id) const;
    bool HasAnyConnection() const;
    // Whether received bytes of the connection still count.
    bool Accepts(ConnectionId id) const;

    // Receiving.
    void OnHeader(Connection& connection, const time_point& now);
    void OnPayload(Connection& connection, const std::uint8_t* data, std::size_t n, const time_point& now);
    void OnAcknowledged(std::uint64_t acknowledgement, std::uint32_t echo, const time_point& now);
    void AdoptPeerMask(std::uint8_t mask, std::uint32_t echo, const time_point& now);
    void Deliver(const std::uint8_t* data, std::size_t n);
    // Completes the waiting read with the bytes it took, or else with error.
    void CompletePendingRead(const boost::system::error_code& error);
    // The acknowledgement to send: everything received, up to the read buffer's room.
    std::uint64_t AcknowledgementPoint() const;
    bool AcknowledgementDue(const Connection& connection) const;
    // Data of the peer's arrived on the connection that no acknowledgement sent on
    // it covers yet.
    bool OwesAcknowledgementHere(const Connection& connection) const;

    // Sending.
    void RunSender(const time_point& now);
    // Without data: a pure acknowledgement.
    void SendSegment(Connection& connection, bool withData, const time_point& now);
    void AppendFin();
    std::uint64_t SendEnd() const { return m_sendBase + m_sendBuffer.GetUsedSize(); }
    std::uint32_t Timestamp(const time_point& now) const;

    // Timers and failures.
    void UpdateTimers(const time_point& now);
    void OnRetransmissionTimeout(const time_point& now);
    void FailConnection(int number, const boost::system::error_code& error, const time_point& now);
    void FailChannel(const boost::system::error_code& error);
    // Completes the user's waiting operations with error and refuses later ones.
    void EndUserOperations(const boost::system::error_code& error);
    void DropAllConnections();
    // After a graceful close: drops each connection shut down both ways.
    void DropEndedConnections();
    // Our FIN acknowledged and the peer's received (our acknowledgement of it may
    // still be owed).
    bool BothDirectionsDone() const;
    void Start() { m_started = true; }

    void Push(Action::Type type, const Connection* connection, const boost::system::error_code& error,
              std::size_t size = 0, int number = 0);
    bool IsDebugEnabled() const;
    void LogDebug(const std::string& text) const;
    void LogDebug(const std::string& text, const boost::system::error_code& error) const;
    void LogInfo(const std::string& text) const;
    void LogError(const std::string& text, const boost::system::error_code& error) const;

    const Settings m_settings;
    const std::string m_prefix;
    const time_point m_created;
    const std::uint64_t m_peerWindow;
    Connection m_connections[MaxConnections];
    ConnectionId m_nextId;
    bool m_anyAdded;
    std::vector<Action> m_actions;

    // The unacknowledged bytes, FIN byte included, from the send base on. Segments
    // are written straight from its pages.
    PagedByteQueue m_sendBuffer;
    // Mostly empty (a waiting read takes the bytes straight away) but must be able to
    // hold the read buffer and the peer's window.
    ReceivedByteQueue m_receiveBuffer;
    // The driver's chunk being taken, when it gave one.
    BufferPtr m_chunk;
    RoundTripTimeoutEstimator m_estimator;

    boost::optional<PendingRead> m_pendingRead;
    boost::optional<PendingWrite> m_pendingWrite;
    bool m_shutdownWaiting; // a shut-down waits for its completion
    bool m_finWaiting;      // ... and its FIN byte for room in the send buffer

    boost::system::error_code m_readError;
    boost::system::error_code m_writeError;
    bool m_started;
    bool m_shutdownRequested;
    bool m_closing;
    bool m_failed;
    bool m_closedByUser;
    // Every segment with our FIN byte acknowledged the peer's FIN: once the peer
    // acknowledges ours, it knows that we have its FIN.
    bool m_finCarriedPeerFinAcknowledgement;
    bool m_lingerOver;
    // A received chunk is being taken: the sender runs once after it.
    bool m_receiving;
    bool m_senderDue;

    std::uint64_t m_sendBase;
    std::uint64_t m_ownFin;      // 0 until the user shuts down
    std::uint64_t m_receiveNext;
    std::uint64_t m_readSequence; // the next received byte the user gets
    std::uint64_t m_ackSent;      // the highest acknowledgement sent
    std::uint64_t m_peerFin;      // 0 until a FIN segment arrives
    std::uint32_t m_highestPeerTimestamp;
    std::uint8_t m_ownMask;
    std::uint8_t m_numbersUsed; // bit n: a connection n was added at some time
    std::uint8_t m_peerMask;

    bool m_retransmissionArmed;
    time_point m_retransmissionDeadline;
    boost::optional<time_point> m_acknowledgementDeadline;
    bool m_acknowledgementTimedOut;
    boost::optional<time_point> m_shutdownDeadline;
    // A finished channel that may still owe the peer its last acknowledgement waits
    // this long (ShutdownTimeout: the peer gives up by then) before it shuts its
    // connections down, unless the peer shuts them down first.
    boost::optional<time_point> m_lingerDeadline;
    // After a graceful close: when the connections still there are dropped.
    boost::optional<time_point> m_closeDeadline;
};

} // namespace Net
} // namespace Tavrin
