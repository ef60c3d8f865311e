#pragma once

// The real parts of one stream that the timer-driven parts work with: the windows,
// buffers and packet sender over a message channel the test reads, an actor queue
// and its proxy, all on an I/O service the test runs on its own thread while a
// manual clock gives the time. Times are written in milliseconds after the clock's
// start (At), and every packet the sender writes is recorded with its time.

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "IO/FakeMessageChannel.h"
#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Net/ReliableDatagram/TcpPacketSender.h"
#include "Net/ReliableDatagram/TcpReceiveBuffer.h"
#include "Net/ReliableDatagram/TcpReceiveWindow.h"
#include "Net/ReliableDatagram/TcpSendBuffer.h"
#include "Net/ReliableDatagram/TcpSendWindow.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

struct SentPacket
{
    Net::ErsatzTcp::ErsatzTcpPacket packet; // its datagram view is not kept
    std::int64_t at;                        // milliseconds after the start
};

class StreamParts
{
public:
    typedef Net::ErsatzTcp::SequenceNumberRange Range;

    static constexpr std::uint64_t Isn = 1000;
    static constexpr std::uint64_t PeerIsn = 50000;

    // peerWindow: how far beyond the initial sequence number the peer's window reaches.
    explicit StreamParts(std::uint64_t peerWindow = 65536)
        : sendWindow(Isn, Isn + peerWindow)
        , start(IO::RuntimeClock::now())
        , channel(boost::make_shared<FakeMessageChannel>(service))
        , managed(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel))
        , queue(boost::make_shared<IO::ActorQueue>(service))
        , proxy(boost::make_shared<IO::ActorQueueProxy>(queue))
        , sender(Net::ErsatzTcp::TcpPacketSender::Create(managed, proxy, mediator, receiveWindow, sendWindow,
                                                         sendBuffer, start, "[ErsatzTcp PARTTEST] "))
    {
        mediator.SubscribePacketSent([this](const Net::ErsatzTcp::ErsatzTcpPacket& packet) {
            sent.push_back(SentPacket{packet, Now()});
            sent.back().packet.datagram = Utility::ConstBufferDescriptor();
        });
    }

    ~StreamParts() { RunAWhile(service); }

    // Milliseconds since the start.
    std::int64_t Now() const
    {
        return boost::chrono::duration_cast<boost::chrono::milliseconds>(IO::RuntimeClock::now() - start).count();
    }

    IO::RuntimeClock::time_point TimeAt(std::int64_t milliseconds) const
    {
        return start + boost::chrono::milliseconds(milliseconds);
    }

    // Moves the clock to the time and runs what is due by then.
    void At(std::int64_t milliseconds)
    {
        clock.Set(TimeAt(milliseconds));
        RunAWhile(service);
    }

    // Moves the clock to 1 ms before the time and checks that done() does not hold
    // yet, then to the time and waits until it does.
    void ExpectAt(std::int64_t milliseconds, const std::function<bool()>& done)
    {
        At(milliseconds - 1);
        EXPECT_FALSE(done()) << "already before " << milliseconds << " ms";
        clock.Set(TimeAt(milliseconds));
        RunUntil(service, done);
    }

    void Run() { RunAWhile(service); }

    // length bytes queued at the queued end, as a write queues them.
    void Queue(std::uint64_t length)
    {
        const std::uint64_t end = sendWindow.GetQueuedEnd();
        const std::string bytes(length, 'd');
        sendBuffer.Append(Range(end, end + length), Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0);
    }

    // The peer's SYN arrived and was taken in order.
    void PeerSyn()
    {
        receiveWindow.Initialize(PeerIsn, PeerIsn + receiveWindow.GetBufferSize());
        receiveWindow.SetNextExpected(PeerIsn + 1);
    }

    // The packets sent so far that are regular, with their ranges.
    std::vector<Range> RangesSent() const
    {
        std::vector<Range> ranges;
        for (const SentPacket& p : sent)
            if (!p.packet.ping && !p.packet.pong && !p.packet.rst)
                ranges.push_back(Range(p.packet.sequenceNumber, p.packet.sequenceNumber + p.packet.payloadLength));
        return ranges;
    }

    ManualClock clock;
    Net::ErsatzTcp::TcpSendWindow sendWindow;
    boost::asio::io_service service;
    const IO::RuntimeClock::time_point start;
    const boost::shared_ptr<FakeMessageChannel> channel;
    const IO::Channels::ManagedMessageChannelPtr managed;
    const boost::shared_ptr<IO::ActorQueue> queue;
    const boost::shared_ptr<IO::ActorQueueProxy> proxy;
    Net::ErsatzTcp::TcpEventMediator mediator;
    Net::ErsatzTcp::TcpReceiveWindow receiveWindow{65536};
    Net::ErsatzTcp::TcpReceiveBuffer receiveBuffer{receiveWindow};
    Net::ErsatzTcp::TcpSendBuffer sendBuffer{sendWindow};
    const boost::shared_ptr<Net::ErsatzTcp::TcpPacketSender> sender;
    std::vector<SentPacket> sent;
};

} // namespace Testing
} // namespace Tavrin
