#pragma once

// TLS records over another stream channel, on a session that libcurl negotiated: the
// channel never runs a handshake. The session's transport becomes a memory transport
// of this channel's own: the session writes its records straight into the buffer the
// next inner write sends, and reads them from the buffer the inner reads fill.
// All work of one channel (the start of every operation, the inner completions and
// the caller's handlers) runs on its strand; a handler is called by the run that
// finished its operation, never from inside the starting call. The session's detach,
// which may come from any thread, waits for the pump's run in progress and stops every
// later one.
//
// Reads deliver decrypted application bytes, as many records' worth as the buffer
// takes of what has arrived. A write takes up to MaxPlaintextPerWrite bytes, whose
// records go to the inner channel in one write, and completes once they are written
// there. The write shut-down sends close_notify and then shuts the inner channel's
// sending side down, without waiting for the peer's close_notify. An end of stream on
// the inner channel before the peer's close_notify is
// boost::asio::ssl::error::stream_truncated; a clean close_notify is
// boost::asio::error::eof. close() and abort() go to the inner channel at once and send
// no close_notify.

#include "IO/Channels/IStreamChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/asio/io_context_strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace Tavrin {
namespace IO {
namespace Channels {
class StrandedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Security {

class SslStreamChannel : public IO::Channels::IStreamChannel,
                         public boost::enable_shared_from_this<SslStreamChannel>
{
public:
    // The most plaintext one write takes: eight full records, so that a 64 KiB message
    // and its frame headers leave in one write of the inner channel rather than in a
    // round through the strand and a system call per record.
    static constexpr std::size_t MaxPlaintextPerWrite = 8 * 16384;
    // The most bytes one inner read takes at once: several records of a bulk sender.
    static constexpr std::size_t InnerReadSize = 64 * 1024;

    // Made with boost::make_shared. Takes a reference of its own on session, clears
    // the HTTP library's hooks on it and swaps its transport for this channel's.
    SslStreamChannel(const IO::Channels::IStreamChannelPtr& inner, SSL* session);
    ~SslStreamChannel() override;

    // Detaches the transport from the session, makes its later shut-down quiet (so
    // that the HTTP library's own release of the session reaches nothing) and drops
    // this channel's reference; operations still pending or started later end with
    // boost::asio::error::operation_aborted. Idempotent; the destructor calls it.
    // Call it before the HTTP library tears the connection down; from any thread,
    // a handler of this channel's too (they are called with no lock of the channel's
    // held). When it returns, the channel makes no further call on the session.
    void DetachSession();

private:
    struct Pump;

    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    void StartRead(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler);
    void StartWrite(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler);
    void StartShutdown(const IO::Channels::SimpleHandler& handler);
    // Moves whatever can move; runs on the strand only, with the session mutex.
    void Run();
    void RunLocked();
    // Calls the handlers the last run finished; on the strand, without the mutex.
    void Deliver();
    void FailAll(const boost::system::error_code& error);
    void TryRead();
    void TryWrite();
    void TryShutdown();
    void Flush();
    void StartInnerRead();
    void OnInnerRead(const boost::system::error_code& error, std::size_t bytes);
    void OnInnerWrite(const boost::system::error_code& error, std::size_t bytes);
    void OnInnerShutdown(const boost::system::error_code& error);
    boost::system::error_code TakeSslError(int result);

    IO::io_service& m_ioService;
    IO::Channels::IStreamChannelPtr m_inner;
    boost::asio::io_service::strand m_strand;
    boost::shared_ptr<IO::Channels::StrandedStreamChannel> m_stranded;
    SSL* m_session;
    // The session's transport (the session owns it); null once detached.
    BIO* m_transport;
    std::unique_ptr<Pump> m_pump;
    // Guards m_session and m_transport between the pump on the strand and a detach
    // from another thread; held for a whole run, which makes no blocking call.
    Utility::HierarchicalMutex m_sessionMutex;
};

typedef boost::shared_ptr<SslStreamChannel> SslStreamChannelPtr;

} // namespace Security
} // namespace Net
} // namespace Tavrin
