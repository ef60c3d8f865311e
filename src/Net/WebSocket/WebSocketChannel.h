#pragma once

// A message channel of whole binary WebSocket messages (RFC 6455) over a byte stream
// on which the opening handshake has already succeeded, normally in the client role.
//
// What the channel does on its own: it answers pings, sends a ping after
// ClientPingInterval seconds without received bytes and fails with close code 1002
// "No response to ping" once nothing has arrived for ClientPingInterval +
// ClientPingTimeout seconds, whether or not the writer could send the ping. It runs
// the close handshake: AsyncShutdownWrite sends close 1000 and completes once that
// frame is on the stream (with the channel's error if it ends first), so that its
// owner may abort right after; a clean close from the peer (1000, 1001 or no code)
// ends reads with boost::asio::error::eof, cuts short a write in progress with
// operation_aborted, refuses later writes with shut_down and is answered with a
// close frame of the same code. From the moment a close frame is asked for or
// received, or the channel fails, the handshake has ClientPingTimeout seconds before
// the stream is aborted (a read still pending then fails with 1002 "No response to
// ping"). It answers every protocol violation with a close frame carrying 1002 (1003
// for a text frame, 1007 for a close reason that is not UTF-8) and a reason, and
// reports that code in the "web_socket_status" category.
//
// Reads: one whole message per read. A message larger than the caller's buffer
// completes the read with boost::asio::error::message_size and the bytes that fit;
// the rest of that message is skipped, so the next read gets the next message.
// Control frames are read even while no read is pending: data that arrives meanwhile
// is kept in the channel's own buffer (65,535 bytes) so that a ping or pong behind
// it is seen at once; once that buffer is full the peer is held back through the
// stream, and the ping time-out is not enforced while the owner is the one behind.
//
// Writes: each message goes out in frames of at most 32,768 payload bytes, masked
// with keys from the cryptographic generator in the client role.
//
// Completions are posted to the stream's I/O service, never called inline; the
// channel's own completions hold it weakly. Every operation may be called from any
// thread. Owned through boost::shared_ptr.

#include "IO/Channels/IManagedStreamChannel.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "Net/WebSocket/WebSocketFrameReader.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace Tavrin {
namespace Utility {
class IRandomByteGenerator;
class SimpleBuffer;
} // namespace Utility
namespace Net {

class WebSocketChannel;
typedef boost::shared_ptr<WebSocketChannel> WebSocketChannelPtr;

class WebSocketChannel : public IO::Channels::IMessageChannel,
                         public boost::enable_shared_from_this<WebSocketChannel>
{
public:
    static constexpr std::size_t ReadBufferSize = 65535;
    static constexpr std::size_t MaxFramePayload = 32768;
    // The largest frame sent: a 16-bit length and a masking key in front.
    static constexpr std::size_t MaxFrameSize = MaxFramePayload + 8;
    // Room for two of them, so that a 64 KiB message goes out in one stream write.
    static constexpr std::size_t WriteBufferSize = 2 * MaxFrameSize;

    struct PingSettings
    {
        Chrono::steady_clock::duration interval;
        Chrono::steady_clock::duration timeout;
    };

    // The configuration keys "Tavrin.Net.WebSocketChannel.ClientPingInterval"
    // (seconds, default 90, above 0) and "Tavrin.Net.WebSocketChannel.ClientPingTimeout"
    // (seconds, default 45, above 0); a value out of range throws std::logic_error, a
    // value that is not an integer ConfigurationErrorsException. Read where a program
    // is put together, so that a bad value stops it before anything connects.
    static PingSettings ReadPingSettings();

    // A client channel over stream with the configured ping settings (read now, and
    // thrown for as ReadPingSettings says), or with the given ones. bytesReadAhead:
    // bytes of the stream already read past the handshake reply; they are taken
    // before anything read from the stream. The ping timer runs and the first frame
    // header is read from the start.
    static WebSocketChannelPtr Create(const IO::Channels::IStreamChannelPtr& stream,
                                      const std::string& bytesReadAhead = std::string());
    static WebSocketChannelPtr Create(const IO::Channels::IStreamChannelPtr& stream, const PingSettings& ping,
                                      const std::string& bytesReadAhead = std::string());

    // Starts nothing; Create is the way to a running channel. isClient false makes
    // the server role (masked frames expected, unmasked frames sent). Both durations
    // must be above 0 (std::logic_error otherwise).
    WebSocketChannel(const IO::Channels::IStreamChannelPtr& stream, bool isClient,
                     const Chrono::steady_clock::duration& pingInterval,
                     const Chrono::steady_clock::duration& pingTimeout);
    ~WebSocketChannel() override;

    // Where a client channel takes its masking keys from: a peer (or a proxy in
    // between) must not be able to predict them.
    static boost::shared_ptr<Utility::IRandomByteGenerator> CreateMaskGenerator();

    // Arms the ping timer and starts reading, after bytesReadAhead.
    void Start(const std::string& bytesReadAhead = std::string());

private:
    struct PendingRead
    {
        std::uint8_t* data;
        std::size_t size;
        IO::Channels::IOHandler handler;
    };
    struct PendingWrite
    {
        const std::uint8_t* data;
        std::size_t size;
        IO::Channels::IOHandler handler;
    };
    IO::io_service& GetIOServiceImpl() override;
    int GetLockLevelImpl() override;
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    // Reading; all under the mutex.
    void ContinueReading();
    void StartStreamRead();
    void OnStreamRead(const boost::system::error_code& error, std::size_t n);
    void OnLookAhead();
    std::size_t DataLimit() const;
    void DeliverHeld();
    void OnDataPayload(const WebSocketFrameReader::Event& event);
    void OnControlFrame(const WebSocketFrameReader::Event& event);
    void OnCloseFrame(const WebSocketFrameReader::Event& event);
    void CompleteRead(const boost::system::error_code& error);
    bool HasHeldMessage() const;
    void CompactHeld();

    // Writing; all under the mutex.
    void ContinueWriting();
    void SendClose(int code, const std::string& reason);
    void SendPing();
    void SendNextDataFrames();
    // Builds the frame at offset in the write buffer; its size.
    std::size_t SendFrame(std::uint32_t opcode, bool final, const std::uint8_t* data, std::size_t length,
                          std::size_t offset = 0);
    // payloadBytes: the data payload the frame carries; the largest size_t for a
    // control frame.
    void WriteFrame(std::size_t frameSize, std::size_t payloadBytes);
    void OnFrameWritten(std::size_t payloadBytes, const boost::system::error_code& error, std::size_t n);
    void OnStreamShutdown(const boost::system::error_code& error);
    void CompleteShutdown(const boost::system::error_code& error);
    void NextMaskKey(std::uint8_t key[4]);

    // The ping timer; all under the mutex.
    void ArmPingTimer(const Chrono::steady_clock::time_point& expiry);
    // Bytes were read: the interval counts from now.
    void NoteReceived();
    // A close frame is due or was received, or the channel failed: pings stop, and
    // the close handshake has ClientPingTimeout to end before the stream is aborted.
    void BeginClosing();
    void OnPingTimer(std::uint64_t generation, const boost::system::error_code& error);
    void OnCloseTimeout();
    void StopPingTimerAtTheEnd();

    // Failure and ends; all under the mutex.
    void Fail(const boost::system::error_code& error);
    void Fail(int code, const std::string& text);
    void EndReading();
    void EndWriting();

    void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n);
    void Post(IO::Channels::IOHandler&& handler, const boost::system::error_code& error, std::size_t n);
    bool IsDebugEnabled() const;
    void LogDebug(const std::string& text) const;
    void LogError(const std::string& text, const boost::system::error_code& error) const;
    void LogError(const std::string& text) const;

    Utility::HierarchicalMutex m_mutex;
    const bool m_isClient;
    const Chrono::steady_clock::duration m_pingInterval;
    const Chrono::steady_clock::duration m_pingTimeout;
    const IO::Channels::IManagedStreamChannelPtr m_stream;
    IO::io_service& m_service;
    const int m_lockLevel;
    const IO::IManagedTimerPtr m_pingTimer;
    std::uint64_t m_pingTimerGeneration;
    bool m_awaitingPong; // a ping went out and nothing was received since
    bool m_pingDue;      // a ping waits for the writer
    bool m_closing;
    Chrono::steady_clock::time_point m_lastReceived;
    const boost::shared_ptr<Utility::IRandomByteGenerator> m_maskGenerator;
    std::uint8_t m_maskPool[256];
    std::size_t m_maskPoolUsed;

    // Reading.
    WebSocketFrameReader m_reader;
    boost::shared_ptr<Utility::SimpleBuffer> m_readBuffer;
    std::size_t m_rawBegin;
    std::size_t m_rawEnd;
    // Data payload received while no read was pending, and where its messages end.
    const boost::shared_ptr<Utility::SimpleBuffer> m_heldBuffer;
    std::size_t m_heldBegin;
    std::size_t m_heldEnd;
    std::deque<std::size_t> m_heldMessageEnds;
    bool m_lookAheadAllowed;
    bool m_lookAheadPosted;
    bool m_stalled;
    bool m_discarding;
    boost::optional<PendingRead> m_pendingRead;
    std::size_t m_delivered;
    bool m_readInProgress;
    // A read error that waits until the bytes read before it are parsed.
    boost::system::error_code m_streamReadError;
    bool m_closeReceived;
    bool m_readEnded;

    // Writing.
    const boost::shared_ptr<Utility::SimpleBuffer> m_writeBuffer;
    boost::optional<PendingWrite> m_pendingWrite;
    std::size_t m_sent;
    boost::shared_ptr<Utility::SimpleBuffer> m_pendingPong;
    bool m_writeInProgress;
    bool m_shutdownRequested;
    bool m_closeSent;
    bool m_writeEnded;
    bool m_closeHandshakeComplete;
    // The code that answers the peer's clean close frame; 0 while none came.
    int m_closeAnswer;
    // Our close frame is on the stream: the shutdown's handler may run.
    bool m_closeWritten;
    boost::optional<IO::Channels::SimpleHandler> m_shutdownHandler;

    boost::system::error_code m_error;
    std::string m_failureText;
};

} // namespace Net
} // namespace Tavrin
