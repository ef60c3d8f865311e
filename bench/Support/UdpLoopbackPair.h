#pragma once

// Two UDP message channels on loopback, each talking only to the other, on one I/O
// service that RunUntil drives on the caller's thread: the datagram path of the
// reliable stream's loopback benchmarks and of their raw UDP references.

#include "Support/UdpPeerMessageChannel.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <functional>

namespace Tavrin {
namespace Bench {

struct UdpLoopbackPair
{
    UdpLoopbackPair()
    {
        const boost::asio::ip::udp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
        a = Testing::UdpPeerMessageChannel::Create(service, loopback, loopback);
        b = Testing::UdpPeerMessageChannel::Create(service, loopback, a->GetLocalEndpoint());
        a->SetPeer(b->GetLocalEndpoint());
    }

    void RunUntil(const std::function<bool()>& done)
    {
        while (!done())
        {
            service.restart();
            service.run_one();
        }
    }

    boost::asio::io_service service;
    boost::shared_ptr<Testing::UdpPeerMessageChannel> a, b;
};

} // namespace Bench
} // namespace Tavrin
