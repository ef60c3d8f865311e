// Datagrams as they reach a UDP allocation's ChannelData read loop, through the TURN
// stack over a recording transport (the tests' stack). One channel, 0x4000, is bound
// to 203.0.113.5:7000. A datagram is delivered exactly when it is ChannelData of that
// number holding the bytes its length announces: then the application receives those
// bytes, from that peer; anything else delivers nothing, and the loop reads on.

#include "Net/Turn/TurnClientTestStack.h"

#include "Net/Turn/TurnChannelData.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdlib>
#include <cstring>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;

namespace {

const Stun::StunEndPoint Peer = UdpPeer("203.0.113.5", 7000);

struct Harness
{
    Harness()
    {
        allocation = stack.Allocate(600);
        if (!allocation || !stack.Bind(Peer) || allocation->FindChannelNumber(Peer) != 0x4000)
            std::abort();
    }

    void Receive()
    {
        done = false;
        stack.client->AsyncReceiveFrom(stack.route, Tavrin::Utility::MutableBufferDescriptor(out.data(), out.size()),
                                       sender, [this](const boost::system::error_code& e, std::size_t n) {
                                           error = e;
                                           bytes = n;
                                           done = true;
                                       });
    }

    TurnClientTestStack stack;
    Client::TurnClientUdpAllocationPtr allocation;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(65535);
    Tavrin::Net::UdpEndPoint sender;
    bool done = true;
    boost::system::error_code error;
    std::size_t bytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Lives for the process: its manual clock is the process's time.
    static Harness* const harness = new Harness();
    if (size > TurnChannelData::MaxMessageSize)
        return 0; // more than a read of the allocation can hold
    if (harness->done)
        harness->Receive();
    if (!harness->stack.manager->Deliver(std::vector<std::uint8_t>(data, data + size)))
        std::abort(); // the read loop ended
    harness->stack.service.restart();
    harness->stack.service.poll();

    std::uint16_t number = 0;
    std::uint16_t length = 0;
    const bool expected = TurnChannelData::ReadDatagram(data, size, number, length) && number == 0x4000;
    if (harness->done != expected)
        std::abort();
    if (expected &&
        (harness->error || harness->bytes != length || Stun::StunEndPoint(harness->sender) != Peer ||
         (length != 0 && std::memcmp(harness->out.data(), data + TurnChannelData::HeaderSize, length) != 0)))
        std::abort();
    return 0;
}
