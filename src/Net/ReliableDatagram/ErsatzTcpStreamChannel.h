#pragma once

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// A reliable, ordered byte stream over a datagram channel (one datagram per
// packet): both ends send their SYN as soon as they are created and the connection
// forms when each has seen the other's (there is no listening side). The channel
// is usable at once: reads and writes may be issued before the peer answers.
//
// Every operation only posts a work item to the stream's own actor queue, where
// the protocol runs; the operations may be called from any thread. Errors are
// errno values of the system category: ECONNREFUSED, ECONNRESET, ECONNABORTED,
// ETIMEDOUT (the peer stayed silent for 90 s), ECANCELED (Close or Abort here);
// the end of the stream is boost::asio::error::eof.
//
// Close fails this side's reads and writes with ECANCELED at once, sends what is
// queued and then the FIN, and finishes in the background (at most 10 s, after
// which it resets), whatever happens to the handles meanwhile. Abort resets at once.
class ErsatzTcpStreamChannel : public IO::Channels::IStreamChannel,
                               public boost::enable_shared_from_this<ErsatzTcpStreamChannel>
{
public:
    // interfaceMtu: the MTU of the local interface that reaches the peer, 0 when
    // unknown; the stream probes the path's segment size from there.
    static IO::Channels::IStreamChannelPtr Create(const IO::Channels::IMessageChannelPtr& channel,
                                                  std::uint64_t interfaceMtu);
    // The same with the initial sequence number given, for tests of the wire.
    static IO::Channels::IStreamChannelPtr Create(const IO::Channels::IMessageChannelPtr& channel,
                                                  std::uint64_t interfaceMtu, std::uint64_t initialSequenceNumber);
    // The same with a receive buffer of receiveBufferSize bytes (1 to 2^30) in place
    // of the 65,536 the product keeps, for measuring how the rate follows window /
    // RTT. The window field and the SACK offsets are 32 bits, so a peer reads a
    // larger window as it is. Throws std::invalid_argument outside that range.
    static IO::Channels::IStreamChannelPtr CreateWithReceiveBuffer(const IO::Channels::IMessageChannelPtr& channel,
                                                                   std::uint64_t interfaceMtu,
                                                                   std::uint64_t receiveBufferSize);

    ~ErsatzTcpStreamChannel() override;

    struct Holder;

private:
    ErsatzTcpStreamChannel(const IO::Channels::IMessageChannelPtr& channel, std::uint64_t interfaceMtu,
                           const std::uint64_t* initialSequenceNumber, std::uint64_t receiveBufferSize);

    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    IO::io_service& m_service;
    // The actor queue and the actor; its release is the queue's final work item.
    const boost::shared_ptr<Holder> m_holder;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
