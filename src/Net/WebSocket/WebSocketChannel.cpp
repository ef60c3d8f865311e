/*
 * Carries whole binary messages over a byte stream as WebSocket frames. ContinueReading passes the
 * stream's bytes through the frame reader, hands payload to the pending read or sets it aside, and
 * acts on pings and closes; ContinueWriting picks the next frame whenever no stream write is out.
 * Operations and completions change the shared state under m_mutex and post the callers' handlers,
 * which so run outside the lock. The first failure stays in m_error, and one timer serves first
 * the pings, then the closing. Start must follow construction, once a shared pointer owns the
 * channel.
 */
#include "Net/WebSocket/WebSocketChannel.h"

#include "IO/Channels/ClosedChannelManager.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Net/WebSocket/ErrorCategoryWebSocketStatus.h"
#include "Net/WebSocket/WebSocketMasking.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Crypto/CryptographicFactories.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Tavrin {
namespace Net {

using boost::placeholders::_1;
using boost::placeholders::_2;
using boost::placeholders::_3;

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.WebSocket";
const char* const PingIntervalKey = "Tavrin.Net.WebSocketChannel.ClientPingInterval";
const char* const PingTimeoutKey = "Tavrin.Net.WebSocketChannel.ClientPingTimeout";
const int DefaultPingIntervalSeconds = 90;
const int DefaultPingTimeoutSeconds = 45;

const int CloseNormal = 1000;
const int CloseGoingAway = 1001;
const int CloseProtocolError = 1002;
const int CloseAbnormal = 1006;

// Used for an unanswered ping, where it is also the close frame's reason, and for a close
// handshake that runs out of time.
const char* const NoResponseToPing = "No response to ping";

// Zero-length messages take no room in the held buffer, so their number is bounded
// on its own.
const std::size_t MaxHeldMessages = 4096;

typedef WebSocketFrameReader Reader;

// A peer that goes away (a server shutting down, a browser leaving the page) ends
// the connection as normally as one that is done with it. The frame reader lets no
// code through that may not be sent (1005, 1006, 1015).
bool IsCleanCloseCode(int code)
{
    return code == CloseNormal || code == CloseGoingAway;
}

} // namespace

// Both settings are whole seconds and must be above zero. The interval is checked before the
// time-out is read, so with two bad values the interval's error is the one thrown.
WebSocketChannel::PingSettings WebSocketChannel::ReadPingSettings()
{
    Utility::ConfigurationManager& configuration = *Utility::ConfigurationManager::Instance();
    const int interval = configuration.InternalGet<int>(PingIntervalKey, DefaultPingIntervalSeconds);
    // An interval of 0 would answer every received chunk with a ping of its own.
    if (interval <= 0)
        throw std::logic_error("Invalid WebSocketChannel ClientPingInterval specified.");
    const int timeout = configuration.InternalGet<int>(PingTimeoutKey, DefaultPingTimeoutSeconds);
    if (timeout <= 0)
        throw std::logic_error("Invalid WebSocketChannel ClientPingTimeout specified.");
    return PingSettings{boost::chrono::seconds(interval), boost::chrono::seconds(timeout)};
}

// Reads the configuration on each call; a caller that opens many channels can read the settings
// once and use the other overload.
WebSocketChannelPtr WebSocketChannel::Create(const IO::Channels::IStreamChannelPtr& stream,
                                             const std::string& bytesReadAhead)
{
    return Create(stream, ReadPingSettings(), bytesReadAhead);
}

WebSocketChannelPtr WebSocketChannel::Create(const IO::Channels::IStreamChannelPtr& stream, const PingSettings& ping,
                                             const std::string& bytesReadAhead)
{
    // The argument true selects the client's role, in which outgoing frames are masked.
    const WebSocketChannelPtr channel =
        boost::make_shared<WebSocketChannel>(stream, true, ping.interval, ping.timeout);
    // Start cannot be part of the constructor: it calls shared_from_this, which works only when a
    // shared pointer already owns the object.
    channel->Start(bytesReadAhead);
    return channel;
}

// The lock level is one above the stream's, because stream operations are started while m_mutex is
// held. The mask pool begins marked as used up, so the first key forces a draw from the generator;
// without the client role there is no generator at all.
WebSocketChannel::WebSocketChannel(const IO::Channels::IStreamChannelPtr& stream, bool isClient,
                                   const Chrono::steady_clock::duration& pingInterval,
                                   const Chrono::steady_clock::duration& pingTimeout)
    : IMessageChannel("[WebSocketChannel " + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) +
                      "] ")
    , m_mutex(TAVRIN_SOURCE_LOCATION, stream->GetLockLevel() + 1)
    , m_isClient(isClient)
    , m_pingInterval(pingInterval)
    , m_pingTimeout(pingTimeout)
    , m_stream(boost::make_shared<IO::Channels::ManagedStreamChannel>(stream))
    , m_service(stream->get_io_service())
    , m_lockLevel(stream->GetLockLevel() + 1)
    , m_pingTimer(IO::ManagedTimer::Create(stream->get_io_service()))
    , m_pingTimerGeneration(0)
    , m_awaitingPong(false)
    , m_pingDue(false)
    , m_closing(false)
    , m_maskGenerator(isClient ? CreateMaskGenerator() : boost::shared_ptr<Utility::IRandomByteGenerator>())
    , m_maskPool()
    , m_maskPoolUsed(sizeof m_maskPool)
    , m_reader(!isClient)
    , m_readBuffer(boost::make_shared<Utility::SimpleBuffer>(ReadBufferSize))
    , m_rawBegin(0)
    , m_rawEnd(0)
    , m_heldBuffer(boost::make_shared<Utility::SimpleBuffer>(ReadBufferSize))
    , m_heldBegin(0)
    , m_heldEnd(0)
    , m_lookAheadAllowed(false)
    , m_lookAheadPosted(false)
    , m_stalled(false)
    , m_discarding(false)
    , m_delivered(0)
    , m_readInProgress(false)
    , m_closeReceived(false)
    , m_readEnded(false)
    , m_writeBuffer(boost::make_shared<Utility::SimpleBuffer>(WriteBufferSize))
    , m_sent(0)
    , m_writeInProgress(false)
    , m_shutdownRequested(false)
    , m_closeSent(false)
    , m_writeEnded(false)
    , m_closeHandshakeComplete(false)
    , m_closeAnswer(0)
    , m_closeWritten(false)
{
    // Checked here too, since settings passed in by a caller need not come from ReadPingSettings.
    if (pingInterval <= Chrono::steady_clock::duration::zero())
        throw std::logic_error("Invalid WebSocketChannel ClientPingInterval specified.");
    if (pingTimeout <= Chrono::steady_clock::duration::zero())
        throw std::logic_error("Invalid WebSocketChannel ClientPingTimeout specified.");
    LogDebug("Created");
}

// RFC 6455 requires masking keys that cannot be predicted, so an ordinary pseudo-random generator
// would not do.
boost::shared_ptr<Utility::IRandomByteGenerator> WebSocketChannel::CreateMaskGenerator()
{
    return Utility::CryptographicFactories::Instance()->CreateCryptographicRandomByteGenerator();
}

// Calls no handler. The stream's completions and the timer hold weak references, so the owner has
// to keep the channel alive for as long as it waits for a result.
WebSocketChannel::~WebSocketChannel()
{
    LogDebug("Destroyed");
}

// Begins reading and the ping schedule. The bytes read ahead are those already taken from the
// stream, and they are parsed as if the first stream read had returned them.
void WebSocketChannel::Start(const std::string& bytesReadAhead)
{
    Threading::ScopedLock lock(m_mutex);
    if (!bytesReadAhead.empty())
    {
        // The bytes must fit in one piece, so a larger buffer replaces the usual one and stays in
        // use for later stream reads.
        if (bytesReadAhead.size() > m_readBuffer->GetSize())
            m_readBuffer = boost::make_shared<Utility::SimpleBuffer>(bytesReadAhead.size());
        std::memcpy(m_readBuffer->GetData(), bytesReadAhead.data(), bytesReadAhead.size());
        m_rawBegin = 0;
        m_rawEnd = bytesReadAhead.size();
    }
    m_lastReceived = IO::RuntimeClock::now();
    // Armed before the parsing below: a close frame or violation among the bytes read ahead
    // re-arms the timer with the closing time-out, which this call would otherwise overwrite with
    // the longer wait for a ping.
    ArmPingTimer(IO::RuntimeClock::Add(m_lastReceived, m_pingInterval));
    // Reading starts without a message being asked for, so that pings and closes are handled even
    // while the owner is idle.
    ContinueReading();
}

IO::io_service& WebSocketChannel::GetIOServiceImpl()
{
    return m_service;
}

int WebSocketChannel::GetLockLevelImpl()
{
    return m_lockLevel;
}

std::size_t WebSocketChannel::GetMaxMessageSizeImpl()
{
    // The channel sets no limit of its own; a message longer than the caller's buffer ends that
    // read with message_size.
    return std::numeric_limits<std::size_t>::max();
}

void WebSocketChannel::Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error,
                            std::size_t n)
{
    Post(IO::Channels::IOHandler(handler), error, n);
}

void WebSocketChannel::Post(IO::Channels::IOHandler&& handler, const boost::system::error_code& error, std::size_t n)
{
    // Moved all the way into the service's operation: the caller's handler may be
    // large, and every copy of it would be an allocation.
    struct Bound
    {
        IO::Channels::IOHandler handler;
        boost::system::error_code error;
        std::size_t n;
        void operator()() { handler(error, n); }
    };
    // Posted and not called here, because the callers hold m_mutex: a handler may start the next
    // operation on this channel straight away.
    m_service.post(Bound{std::move(handler), error, n});
}

// ---------------------------------------------------------------------------------
// Operations.

void WebSocketChannel::AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                                            const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // One read at a time. The second one is refused and the first stays pending, undisturbed.
    if (m_pendingRead)
        return Post(handler, boost::asio::error::already_started, 0);
    // Messages held from before the end are still delivered.
    if ((m_readEnded || m_closeReceived) && !HasHeldMessage())
        return Post(handler, boost::asio::error::eof, 0);
    // Just the address is kept, so the caller's buffer must stay valid until the handler is
    // called.
    m_pendingRead = PendingRead{static_cast<std::uint8_t*>(buffer.data()), buffer.size(), handler};
    m_delivered = 0;
    // Held data may complete the read at once; otherwise parsing goes on from the bytes that were
    // blocked for want of a reader.
    ContinueReading();
}

void WebSocketChannel::AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                                             const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // One message at a time, because the fragments of two messages must not be mixed on the wire.
    if (m_pendingWrite)
        return Post(handler, boost::asio::error::already_started, 0);
    if (m_shutdownRequested)
        return Post(handler, boost::asio::error::shut_down, 0);
    if (m_error)
        return Post(handler, m_error, 0);
    // Once the peer has closed, our close frame is the last one it may get.
    if (m_writeEnded || m_closeAnswer)
        return Post(handler, boost::asio::error::shut_down, 0);
    // The payload is not copied here: frames are built from the caller's memory as the writer gets
    // to them, so it must stay unchanged until the handler is called.
    m_pendingWrite = PendingWrite{static_cast<const std::uint8_t*>(buffer.data()), buffer.size(), handler};
    m_sent = 0;
    ContinueWriting();
}

// Ends the sending side with a close frame. A message still being written refuses the shutdown
// with already_started, so the owner waits for that write first. The handler is called when the
// close frame has been written, not when the peer has answered it.
void WebSocketChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    boost::system::error_code result;
    if (m_pendingWrite)
        result = boost::asio::error::already_started;
    else if (m_shutdownRequested)
        result = boost::asio::error::shut_down;
    else if (m_error)
        result = m_error;
    if (result)
        return m_service.post(boost::bind(handler, result));
    m_shutdownRequested = true;
    m_shutdownHandler = handler;
    // Comes before the writing, so that no ping is sent any more and the time-out already covers a
    // close frame held up behind another write.
    BeginClosing();
    ContinueWriting();
    // Our close frame may be out already, in answer to the peer's.
    if (m_closeWritten)
        CompleteShutdown(boost::system::error_code());
}

// Safe to reach from several paths: the handler is taken away with the first result, and later
// calls find none.
void WebSocketChannel::CompleteShutdown(const boost::system::error_code& error)
{
    if (!m_shutdownHandler)
        return;
    m_service.post(boost::bind(*m_shutdownHandler, error));
    m_shutdownHandler.reset();
}

// Ends both directions without starting a close frame, since Fail marks writing as ended. An
// orderly close needs AsyncShutdownWrite first. An error recorded earlier is kept in place of
// operation_aborted.
void WebSocketChannel::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    LogDebug("Closed");
    Fail(boost::asio::error::operation_aborted);
    // Fail keeps whole held messages for later reads; after a close they are dropped, so such a
    // read gets eof.
    m_heldBegin = m_heldEnd = 0;
    m_heldMessageEnds.clear();
    IO::Channels::ClosedChannelManager::Instance()->AddMessageChannel(shared_from_this());
}

void WebSocketChannel::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    LogDebug("Aborted");
    Fail(boost::asio::error::operation_aborted);
    m_heldBegin = m_heldEnd = 0;
    m_heldMessageEnds.clear();
    // Comes last: stream completions that arrive after this find both directions ended and return
    // without touching the state.
    m_stream->Abort();
}

// ---------------------------------------------------------------------------------
// Reading.

bool WebSocketChannel::HasHeldMessage() const
{
    // Counts whole messages. The beginning of one still arriving lies after the last recorded end
    // and does not make this true.
    return !m_heldMessageEnds.empty();
}

// Tells the frame reader how many payload bytes it may hand out next; 0 makes it stop at data.
// There is no limit while payload is being thrown away or can go straight to the caller. The
// latter needs an empty held buffer, or newer bytes would overtake older ones.
std::size_t WebSocketChannel::DataLimit() const
{
    if (m_discarding)
        return std::numeric_limits<std::size_t>::max();
    if (m_pendingRead && m_heldBegin == m_heldEnd && m_heldMessageEnds.empty())
        return std::numeric_limits<std::size_t>::max();
    if (!m_lookAheadAllowed || m_heldMessageEnds.size() >= MaxHeldMessages)
        return 0;
    // Free room in total, not in one piece: in a buffer of 1000 bytes holding 200 to 700 it is
    // 500, though just 300 lie at the end. OnDataPayload moves the held bytes down when it needs
    // the rest.
    return m_heldBuffer->GetSize() - (m_heldEnd - m_heldBegin);
}

// Runs until it needs more bytes, meets data it may not take, or reading has ended. Every caller
// holds m_mutex, and may call it at any time, even with a stream read under way.
void WebSocketChannel::ContinueReading()
{
    m_stalled = false;
    for (;;)
    {
        if (m_pendingRead && (m_heldBegin != m_heldEnd || !m_heldMessageEnds.empty()))
        {
            // Held bytes are older than those in the read buffer, so they go first. One call
            // either completes the read or empties the held buffer, so the loop cannot stay here.
            DeliverHeld();
            continue;
        }
        // Checked after the held data, which is still delivered past the end, and on each turn,
        // because handling the last frame may have ended reading.
        if (m_readEnded)
            return;

        const Reader::Event event =
            m_reader.Next(m_readBuffer->GetData() + m_rawBegin, m_rawEnd - m_rawBegin, DataLimit());
        m_rawBegin += event.consumed;
        switch (event.type)
        {
        case Reader::NeedMoreData:
            // Relies on the reader having taken in every byte it was given: the next stream read
            // overwrites the buffer from its start.
            m_rawBegin = m_rawEnd = 0;
            return StartStreamRead();
        case Reader::DataBlocked:
            // The owner usually asks for the next message from the completion of the
            // last one: give it that turn before copying the data aside.
            if (!m_lookAheadAllowed)
            {
                if (!m_lookAheadPosted)
                {
                    // One posted turn at a time, however often reading is tried again before it
                    // runs.
                    m_lookAheadPosted = true;
                    m_service.post(Utility::MakeWeakMethod(boost::weak_ptr<WebSocketChannel>(shared_from_this()),
                                                           &WebSocketChannel::OnLookAhead));
                }
                return;
            }
            // The unparsed bytes stay where they are and no stream read is started, so a slow
            // owner holds the peer back through the stream's flow control. The next
            // AsyncReadMessage resumes the parsing.
            m_stalled = true;
            return;
        case Reader::FrameHeader:
            // The test avoids building the text for each frame when debug logging is off.
            if (IsDebugEnabled())
                LogDebug("Recv Opcode=" + Reader::OpcodeName(event.opcode) + " Final=" + (event.final ? "1" : "0") +
                         " Length=" + std::to_string(event.payloadLength));
            break;
        case Reader::DataPayload:
            OnDataPayload(event);
            break;
        case Reader::ControlFrame:
            OnControlFrame(event);
            break;
        case Reader::Violation:
            if (!event.logText.empty())
                LogError(event.logText);
            // The peer broke the protocol, so nothing after this point can be parsed; the reader's
            // code and reason go out in our close frame.
            return Fail(event.closeCode, event.closeReason);
        }
    }
}

void WebSocketChannel::StartStreamRead()
{
    // An owner's read can arrive while a stream read is out. The unparsed range is empty then, so
    // the parser touched nothing of the buffer that is being filled.
    if (m_readInProgress || m_readEnded)
        return;
    // The parser has used up the bytes that came with this error, so now it takes effect.
    if (m_streamReadError)
    {
        const boost::system::error_code error = m_streamReadError;
        m_streamReadError.clear();
        // The end of the stream is orderly only after a close frame; without one, Fail turns it
        // into code 1006.
        if (error == boost::asio::error::eof && m_closeReceived)
            return EndReading();
        return Fail(error);
    }
    m_readInProgress = true;
    m_stream->AsyncReadSome(m_readBuffer, 0, m_readBuffer->GetSize(),
                            Utility::MakeWeakMethod(boost::weak_ptr<WebSocketChannel>(shared_from_this()),
                                                    &WebSocketChannel::OnStreamRead));
}

void WebSocketChannel::OnStreamRead(const boost::system::error_code& error, std::size_t n)
{
    Threading::ScopedLock lock(m_mutex);
    m_readInProgress = false;
    // Reading was ended while this read was out, and its pending handler has been called already.
    if (m_readEnded)
        return;
    m_rawBegin = 0;
    m_rawEnd = n;
    // Bytes of any kind prove that the peer is alive, not just a pong.
    if (n > 0)
        NoteReceived();
    // Bytes that came with the error are frames like any others; the error counts
    // once they are parsed.
    m_streamReadError = error;
    // A successful read of nothing is taken as the end of the stream; trying again could loop
    // without progress.
    if (!error && n == 0)
        m_streamReadError = boost::asio::error::eof;
    ContinueReading();
}

void WebSocketChannel::OnLookAhead()
{
    Threading::ScopedLock lock(m_mutex);
    // Cleared before the early return, so that a later block can post a new turn.
    m_lookAheadPosted = false;
    // A read pending by now means the owner keeps up: the data goes straight to it.
    if (m_readEnded || m_pendingRead)
        return;
    // Holds until the next read completes; until then arriving messages are copied aside as far as
    // the buffer has room.
    m_lookAheadAllowed = true;
    ContinueReading();
}

// The byte count is given for success and for a cut message: a 25-byte message read into 10 bytes
// gives message_size with 10. Other errors report 0, even if part of a message was copied.
void WebSocketChannel::CompleteRead(const boost::system::error_code& error)
{
    const std::size_t n = !error || error == boost::asio::error::message_size ? m_delivered : 0;
    Post(std::move(m_pendingRead->handler), error, n);
    m_pendingRead.reset();
    m_delivered = 0;
    // Withdrawn after each read, so that the owner again gets a turn to supply a buffer before
    // data is copied aside.
    m_lookAheadAllowed = false;
}

// Copies from the oldest held message, or from the held beginning of one still arriving, which
// leaves the read pending for the rest. With ends at 10 and 30 and a caller's buffer of 8, it
// copies 8 bytes, skips to 10 and completes with message_size; the next read starts with the
// second message.
void WebSocketChannel::DeliverHeld()
{
    const bool ends = !m_heldMessageEnds.empty();
    const std::size_t end = ends ? m_heldMessageEnds.front() : m_heldEnd;
    const std::size_t available = end - m_heldBegin;
    const std::size_t space = m_pendingRead->size - m_delivered;
    const std::size_t n = std::min(available, space);
    if (n > 0)
        std::memcpy(m_pendingRead->data + m_delivered, m_heldBuffer->GetData() + m_heldBegin, n);
    m_delivered += n;
    m_heldBegin += n;
    if (available > space)
    {
        // The rest of this message is skipped, here and as it arrives.
        m_heldBegin = end;
        if (ends)
            m_heldMessageEnds.pop_front();
        else
            m_discarding = true;
        CompleteRead(boost::asio::error::message_size);
    }
    else if (ends)
    {
        m_heldMessageEnds.pop_front();
        CompleteRead(boost::system::error_code());
    }
    // Starting again at 0 when nothing is left makes the whole buffer usable without moving bytes.
    if (m_heldBegin == m_heldEnd && m_heldMessageEnds.empty())
        m_heldBegin = m_heldEnd = 0;
}

// Moves the held bytes to the front and shifts the recorded ends with them: 200 to 700 with an end
// at 500 becomes 0 to 500 with an end at 300. The two ranges may overlap, hence memmove.
void WebSocketChannel::CompactHeld()
{
    if (m_heldBegin == 0)
        return;
    std::uint8_t* data = m_heldBuffer->GetData();
    std::memmove(data, data + m_heldBegin, m_heldEnd - m_heldBegin);
    for (std::size_t& end : m_heldMessageEnds)
        end -= m_heldBegin;
    m_heldEnd -= m_heldBegin;
    m_heldBegin = 0;
}

// Payload goes to one of three places: nowhere while an overlong message is skipped, to the
// pending read, or to the held buffer. A pending read implies an empty held buffer here, because
// ContinueReading drains it first.
void WebSocketChannel::OnDataPayload(const Reader::Event& event)
{
    if (m_discarding)
    {
        // The skipping stops with the message it belongs to, so the next one is delivered
        // normally.
        if (event.messageEnd)
            m_discarding = false;
        return;
    }
    if (m_pendingRead)
    {
        // Straight into the caller's buffer: the one copy of the payload.
        const std::size_t space = m_pendingRead->size - m_delivered;
        const std::size_t n = std::min(event.size, space);
        if (n > 0)
            std::memcpy(m_pendingRead->data + m_delivered, event.data, n);
        m_delivered += n;
        if (event.size > space)
        {
            // Skipping is needed only if more of this message is to come; set after its last
            // piece, it would swallow the next message.
            m_discarding = !event.messageEnd;
            CompleteRead(boost::asio::error::message_size);
        }
        else if (event.messageEnd)
        {
            CompleteRead(boost::system::error_code());
        }
        return;
    }
    // DataLimit kept the piece within the total free room, so it fits once the held bytes are
    // moved down.
    if (m_heldEnd + event.size > m_heldBuffer->GetSize())
        CompactHeld();
    if (event.size > 0)
        std::memcpy(m_heldBuffer->GetData() + m_heldEnd, event.data, event.size);
    m_heldEnd += event.size;
    if (event.messageEnd)
        m_heldMessageEnds.push_back(m_heldEnd);
}

void WebSocketChannel::OnControlFrame(const Reader::Event& event)
{
    switch (event.opcode)
    {
    case Reader::OpcodePing:
        // Copied, because the pong may have to wait while the read buffer is reused. A newer ping
        // replaces one not yet answered, which RFC 6455 allows.
        m_pendingPong = boost::make_shared<Utility::SimpleBuffer>(event.data, event.size);
        return ContinueWriting();
    case Reader::OpcodeClose:
        return OnCloseFrame(event);
    default:
        // A pong: receiving it has re-armed the ping timer already.
        return;
    }
}

// A close with any code but 1000 or 1001 is a failure, and the code becomes the channel's error.
// Otherwise the owner sees eof, the handshake is finished from our side, and reading goes on until
// the stream itself ends.
void WebSocketChannel::OnCloseFrame(const Reader::Event& event)
{
    if (event.hasCloseCode && !IsCleanCloseCode(event.closeCode))
        return Fail(event.closeCode, event.closeReason);
    m_closeReceived = true;
    BeginClosing();
    if (m_pendingRead)
        CompleteRead(boost::asio::error::eof);
    // Our close frame went first and this one answers it, so ContinueWriting may shut the stream's
    // sending side.
    if (m_closeSent && !m_error)
        m_closeHandshakeComplete = true;
    if (!m_closeSent)
    {
        // Answered with the same code (RFC 6455, 5.5.1) as soon as the frame being
        // written is out: the rest of a message being sent is cut short.
        m_closeAnswer = event.hasCloseCode ? event.closeCode : CloseNormal;
        if (m_pendingWrite)
        {
            Post(m_pendingWrite->handler, boost::asio::error::operation_aborted, 0);
            m_pendingWrite.reset();
        }
    }
    ContinueWriting();
}

// ---------------------------------------------------------------------------------
// Writing.

void WebSocketChannel::ContinueWriting()
{
    if (m_writeInProgress || m_writeEnded)
        return;
    // Only failures with a close code are told to the peer. After other errors Fail has ended
    // writing, and the test above returns first.
    if (!m_closeSent && m_error && m_error.category() == *ErrorCategoryWebSocketStatus::Instance())
        return SendClose(m_error.value(), m_failureText);
    if (m_closeSent)
    {
        if (m_closeHandshakeComplete)
        {
            // Stays set until OnStreamShutdown ends writing, so the shutdown is started once.
            m_writeInProgress = true;
            m_stream->AsyncShutdownWrite(Utility::MakeWeakMethod(boost::weak_ptr<WebSocketChannel>(shared_from_this()),
                                                                 &WebSocketChannel::OnStreamShutdown));
        }
        // No frame may follow our close frame, so whatever is still waiting is left unsent.
        return;
    }
    if (m_closeAnswer)
        return SendClose(m_closeAnswer, std::string());
    if (m_pendingPong)
    {
        const std::size_t size =
            SendFrame(Reader::OpcodePong, true, m_pendingPong->GetData(), m_pendingPong->GetSize());
        m_pendingPong.reset();
        return WriteFrame(size, std::numeric_limits<std::size_t>::max());
    }
    if (m_pingDue)
        return SendPing();
    if (m_pendingWrite)
        return SendNextDataFrames();
    if (m_shutdownRequested)
        return SendClose(CloseNormal, std::string());
}

void WebSocketChannel::SendClose(int code, const std::string& reason)
{
    std::uint8_t payload[Reader::MaxControlPayload];
    // The code goes high byte first: 1000 is sent as 3 and 232.
    payload[0] = static_cast<std::uint8_t>(code >> 8);
    payload[1] = static_cast<std::uint8_t>(code);
    // A control frame's payload is limited, so a long reason is cut to what fits beside the two
    // bytes of the code.
    const std::size_t reasonSize = std::min(reason.size(), sizeof payload - 2);
    std::memcpy(payload + 2, reason.data(), reasonSize);
    const std::size_t size = SendFrame(Reader::OpcodeClose, true, payload, 2 + reasonSize);
    WriteFrame(size, std::numeric_limits<std::size_t>::max());
    m_closeSent = true;
    // The peer closed first, so this frame completes the handshake and the stream is shut once it
    // is written. After a failure that is left out, and the closing time-out aborts the stream.
    if (m_closeReceived && !m_error)
        m_closeHandshakeComplete = true;
}

void WebSocketChannel::SendPing()
{
    m_pingDue = false;
    // Set when the ping is handed to the stream, so that OnPingTimer does not ask for a second
    // one.
    m_awaitingPong = true;
    std::uint64_t now = static_cast<std::uint64_t>(IO::RuntimeClock::now().time_since_epoch().count());
    std::uint8_t payload[8];
    for (std::uint8_t& byte : payload)
    {
        // Lowest byte first: a count of 0x0102 gives 2, 1 and six zeros. The pong's content is not
        // compared with it, as any received bytes count as an answer.
        byte = static_cast<std::uint8_t>(now);
        now >>= 8;
    }
    const std::size_t size = SendFrame(Reader::OpcodePing, true, payload, sizeof payload);
    WriteFrame(size, std::numeric_limits<std::size_t>::max());
}

void WebSocketChannel::SendNextDataFrames()
{
    // As many whole frames as the write buffer takes go out in one stream write.
    std::size_t size = 0;
    std::size_t payload = 0;
    // The body runs at least once, so an empty message goes out as a single final frame without
    // payload.
    do
    {
        const std::size_t offset = m_sent + payload;
        const std::size_t remaining = m_pendingWrite->size - offset;
        const std::size_t n = std::min(remaining, MaxFramePayload);
        // The first frame names the type and the others continue it; the one that takes all that
        // remains is final. A message of two and a half times MaxFramePayload becomes a binary
        // frame and two continuations, the last half full. Another frame joins this write only if
        // one of the largest size still fits.
        size += SendFrame(offset == 0 ? Reader::OpcodeBinary : Reader::OpcodeContinuation, n == remaining,
                          m_pendingWrite->data + offset, n, size);
        payload += n;
    } while (m_sent + payload < m_pendingWrite->size && size + MaxFrameSize <= m_writeBuffer->GetSize());
    // The payload count, without headers, comes back in OnFrameWritten to advance m_sent.
    WriteFrame(size, payload);
}

// Hands out four fresh bytes per frame and never the same ones twice. Must not be called without
// the client role, which alone has a generator.
void WebSocketChannel::NextMaskKey(std::uint8_t key[4])
{
    // One draw from the generator serves 64 frames.
    if (m_maskPoolUsed + 4 > sizeof m_maskPool)
    {
        m_maskGenerator->Generate(m_maskPool, sizeof m_maskPool);
        m_maskPoolUsed = 0;
    }
    std::memcpy(key, m_maskPool + m_maskPoolUsed, 4);
    m_maskPoolUsed += 4;
}

// Builds a frame in the write buffer at the given offset and returns its size with the header;
// WriteFrame does the sending. No stream write may be in progress, since it would be using the
// same buffer.
std::size_t WebSocketChannel::SendFrame(std::uint32_t opcode, bool final, const std::uint8_t* data,
                                        std::size_t length, std::size_t offset)
{
    std::uint8_t* frame = m_writeBuffer->GetData() + offset;
    std::size_t size = 0;
    frame[size++] = static_cast<std::uint8_t>((final ? 0x80 : 0) | opcode);
    const std::uint8_t maskBit = m_isClient ? 0x80 : 0;
    // Up to 125 bytes the length fits in the second byte. Above that the byte holds 126 and two
    // more hold the length, high byte first: 300 gives 1 and 44. There is no 64-bit form, so a
    // payload must not exceed 65535 bytes.
    if (length < 126)
    {
        frame[size++] = static_cast<std::uint8_t>(maskBit | length);
    }
    else
    {
        frame[size++] = static_cast<std::uint8_t>(maskBit | 126);
        frame[size++] = static_cast<std::uint8_t>(length >> 8);
        frame[size++] = static_cast<std::uint8_t>(length);
    }
    if (m_isClient)
    {
        std::uint8_t key[4];
        NextMaskKey(key);
        std::memcpy(frame + size, key, sizeof key);
        size += sizeof key;
        // Masks while copying, so the caller's data stays as it was.
        MaskWebSocketPayload(frame + size, data, length, key, 0);
    }
    else if (length > 0)
    {
        std::memcpy(frame + size, data, length);
    }
    size += length;
    if (IsDebugEnabled())
        LogDebug("Send Opcode=" + Reader::OpcodeName(opcode) + " Final=" + (final ? "1" : "0") +
                 " Length=" + std::to_string(length));
    return size;
}

// Starts the one stream write allowed at a time, which may hold several frames. The largest size_t
// marks a control frame; a count of 0 would not do, because it belongs to an empty message, which
// a pong's completion could then wrongly complete.
void WebSocketChannel::WriteFrame(std::size_t frameSize, std::size_t payloadBytes)
{
    m_writeInProgress = true;
    m_stream->AsyncWrite(m_writeBuffer, 0, frameSize,
                         Utility::MakeWeakMethod(boost::weak_ptr<WebSocketChannel>(shared_from_this()),
                                                 boost::bind(&WebSocketChannel::OnFrameWritten, _1, payloadBytes,
                                                             _2, _3)));
}

void WebSocketChannel::OnFrameWritten(std::size_t payloadBytes, const boost::system::error_code& error, std::size_t)
{
    Threading::ScopedLock lock(m_mutex);
    m_writeInProgress = false;
    // Writing was ended meanwhile, and EndWriting has already called the waiting handlers.
    if (m_writeEnded)
        return;
    if (error)
        return Fail(error);
    // Once it is set, the only frame written is our close frame.
    if (m_closeSent && !m_closeWritten)
    {
        m_closeWritten = true;
        // A failure's close frame went out in place of close 1000.
        CompleteShutdown(m_error);
    }
    // payloadBytes is the largest size_t for control frames.
    if (payloadBytes != std::numeric_limits<std::size_t>::max() && m_pendingWrite)
    {
        m_sent += payloadBytes;
        // The message is complete when its last byte has been written, not when it was queued; an
        // empty one gets here with 0 equal to 0.
        if (m_sent == m_pendingWrite->size)
        {
            Post(std::move(m_pendingWrite->handler), boost::system::error_code(), m_pendingWrite->size);
            m_pendingWrite.reset();
        }
    }
    ContinueWriting();
}

void WebSocketChannel::OnStreamShutdown(const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    m_writeInProgress = false;
    if (m_writeEnded)
        return;
    if (error)
        return Fail(error);
    // Only sending ends here; reading goes on until the peer ends the stream, with the timer still
    // running.
    EndWriting();
}

// ---------------------------------------------------------------------------------
// Ping keep-alive.

void WebSocketChannel::ArmPingTimer(const IO::RuntimeClock::time_point& expiry)
{
    // Moving the timer cannot take back an expiry that is already queued. The number lets
    // OnPingTimer recognise and ignore it.
    const std::uint64_t generation = ++m_pingTimerGeneration;
    m_pingTimer->ExpiresAt(expiry);
    m_pingTimer->AsyncWait(Utility::MakeWeakMethod(boost::weak_ptr<WebSocketChannel>(shared_from_this()),
                                                   boost::bind(&WebSocketChannel::OnPingTimer, _1, generation, _2)));
}

void WebSocketChannel::NoteReceived()
{
    // Moving the timer on every read would cost a cancelled wait per read; the
    // timer looks at the time of the last read when it fires instead.
    m_lastReceived = IO::RuntimeClock::now();
    // While closing, the timer measures the handshake's time-out, which received bytes must not
    // extend. With no ping outstanding there is nothing to cancel.
    if (m_closing || !(m_pingDue || m_awaitingPong))
        return;
    // The peer is alive: the ping, sent or still waiting for the writer, is answered.
    m_pingDue = false;
    m_awaitingPong = false;
    ArmPingTimer(IO::RuntimeClock::Add(m_lastReceived, m_pingInterval));
}

void WebSocketChannel::BeginClosing()
{
    // A second call must not move the deadline, or each new step of the closing would prolong it.
    if (m_closing)
        return;
    // From here on no ping is sent, and the close handshake gets one time-out.
    m_closing = true;
    m_pingDue = false;
    m_awaitingPong = false;
    ArmPingTimer(IO::RuntimeClock::Add(IO::RuntimeClock::now(), m_pingTimeout));
}

// With an interval of 90 s and a time-out of 45 s, silence from time 0 leads to a ping at 90 and
// failure at 135. Had bytes arrived at 60, the expiry at 90 would just move the timer to 150.
void WebSocketChannel::OnPingTimer(std::uint64_t generation, const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    if (error || generation != m_pingTimerGeneration || (m_readEnded && m_writeEnded))
        return;
    if (m_closing)
        return OnCloseTimeout();
    // The deadline counts from the last bytes received, whatever the writer is doing:
    // a ping held up behind a stuck write, or never answered, changes nothing.
    const IO::RuntimeClock::time_point now = IO::RuntimeClock::now();
    const IO::RuntimeClock::time_point due = IO::RuntimeClock::Add(m_lastReceived, m_pingInterval);
    if (now < due)
        return ArmPingTimer(due);
    const IO::RuntimeClock::time_point deadline = IO::RuntimeClock::Add(due, m_pingTimeout);
    if (now >= deadline)
    {
        // The peer may well have answered: its pong waits behind data that our
        // owner has not taken yet.
        if (m_stalled)
        {
            // Reading is stopped, so silence proves nothing. The count starts afresh from now, as
            // if bytes had just arrived.
            m_lastReceived = now;
            m_pingDue = false;
            m_awaitingPong = false;
            return ArmPingTimer(IO::RuntimeClock::Add(now, m_pingInterval));
        }
        return Fail(CloseProtocolError, NoResponseToPing);
    }
    if (!m_awaitingPong)
    {
        // Only a request: ContinueWriting sends the ping now if the writer is free, or later after
        // the write in progress.
        m_pingDue = true;
        ContinueWriting();
    }
    ArmPingTimer(deadline);
}

// Ends a closing that took too long. It is a new failure only if no error is recorded and the
// close frames were not both exchanged; a peer that merely leaves the stream open after a complete
// handshake causes no error.
void WebSocketChannel::OnCloseTimeout()
{
    if (!m_error && !m_closeHandshakeComplete)
    {
        m_error = ErrorCategoryWebSocketStatus::MakeErrorCode(CloseProtocolError);
        m_failureText = NoResponseToPing;
        LogError("Failed: " + m_failureText, m_error);
    }
    EndReading();
    EndWriting();
    m_stream->Abort();
}

// ---------------------------------------------------------------------------------
// Failures and ends.

void WebSocketChannel::Fail(const boost::system::error_code& error)
{
    // The first failure is the one reported; what follows is usually its consequence.
    if (!m_error)
    {
        m_error = error == boost::asio::error::eof ? ErrorCategoryWebSocketStatus::MakeErrorCode(CloseAbnormal) : error;
        LogError("Failed:", m_error);
    }
    EndReading();
    // Has to come before any further writing: 1006 is in the close-code category but may not be
    // sent in a frame, and ended writing keeps ContinueWriting from doing so.
    EndWriting();
}

// Fails with a close code while the stream can still be written: reading ends at once, but writing
// stays open so that the close frame can tell the peer why. The closing time-out then ends the
// connection.
void WebSocketChannel::Fail(int code, const std::string& text)
{
    if (m_error)
        return;
    m_error = ErrorCategoryWebSocketStatus::MakeErrorCode(code);
    m_failureText = text;
    LogError("Failed: " + text, m_error);
    BeginClosing();
    if (m_pendingWrite)
    {
        Post(m_pendingWrite->handler, m_error, 0);
        m_pendingWrite.reset();
    }
    EndReading();
    // If a frame is being written, this returns at once and the close frame follows from
    // OnFrameWritten.
    ContinueWriting();
}

// Can be called repeatedly. Whole held messages survive it and can still be read.
void WebSocketChannel::EndReading()
{
    if (!m_readEnded)
    {
        // Set without a close frame having come: from here on it just means that no more messages
        // will arrive.
        m_closeReceived = true;
        m_readEnded = true;
        StopPingTimerAtTheEnd();
        // A message cut off by the end is not delivered in part.
        m_heldEnd = m_heldMessageEnds.empty() ? m_heldBegin : m_heldMessageEnds.back();
    }
    if (m_pendingRead)
        CompleteRead(m_error ? m_error : boost::system::error_code(boost::asio::error::eof));
}

void WebSocketChannel::EndWriting()
{
    if (!m_writeEnded)
    {
        // Likewise set without a frame having been sent; m_closeWritten is the flag that says it
        // really went out.
        m_closeSent = true;
        m_writeEnded = true;
        StopPingTimerAtTheEnd();
    }
    if (m_pendingWrite)
    {
        Post(m_pendingWrite->handler, m_error ? m_error : boost::system::error_code(boost::asio::error::shut_down), 0);
        m_pendingWrite.reset();
    }
    // Has no effect if the close frame was written earlier, because the shutdown was completed
    // then.
    CompleteShutdown(m_error ? m_error : boost::system::error_code(boost::asio::error::operation_aborted));
}

void WebSocketChannel::StopPingTimerAtTheEnd()
{
    // Until both sides have ended, the close handshake's time-out still runs.
    if (!m_readEnded || !m_writeEnded)
        return;
    // Cancelling does not reach an expiry that is already queued; the changed number makes
    // OnPingTimer ignore it.
    ++m_pingTimerGeneration;
    IO::CancelTimerQuietly(*m_pingTimer);
}

// ---------------------------------------------------------------------------------
// Logging.

bool WebSocketChannel::IsDebugEnabled() const
{
    // Lets callers skip the building of a message text; LogDebug tests the level again for itself.
    return static_cast<bool>(Utility::LogAt{LogNamespace, Utility::LogLevel::Debug});
}

void WebSocketChannel::LogDebug(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(GetLogPrefix() + text);
}

void WebSocketChannel::LogError(const std::string& text, const boost::system::error_code& error) const
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(error, GetLogPrefix() + text);
}

void WebSocketChannel::LogError(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(GetLogPrefix() + text);
}

} // namespace Net
} // namespace Tavrin
