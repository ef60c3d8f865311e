#pragma once

// Feeds bytes, in reads of at most a chunk size, through one ICE-TCP transport and
// writes down what comes out, one line per receive completion:
//   "frame <type> <offset> <length> <hash of the payload>"
//   "failure <scope> <code> <cause category>:<cause value> <offset> <length> <hash>"
// (a failure ends the receiving), then "consumed <bytes read from the stream>". A
// completion with another local endpoint or transport id than the transport's adds
// "wrong endpoints". A result that depends on the chunk size is a framing fault. No
// gtest here: the fuzz target uses it too.

#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Stun/StunChunkedStreamChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

inline Stun::StunEndPoint TcpEndPoint(const char* address, std::uint16_t port)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Stun::StunAddress(boost::asio::ip::make_address(address)),
                              port);
}

inline std::string DescribeBytes(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t length)
{
    if (offset + length > buffer.size)
        return "outside the buffer";
    const std::string bytes(reinterpret_cast<const char*>(buffer.data) + offset, length);
    return std::to_string(offset) + " " + std::to_string(length) + " " +
           std::to_string(std::hash<std::string>()(bytes));
}

inline std::string DescribeTransportFailure(const Stun::StunTransportErrorPtr& error)
{
    return "failure " + std::to_string(static_cast<int>(error->scope)) + " " +
           std::to_string(static_cast<int>(error->code)) + " " + error->cause.category().name() + ":" +
           std::to_string(error->cause.value());
}

// Runs the handlers until none is left; a stream that never comes to rest is a busy
// loop.
inline void RunIceTcpToRest(boost::asio::io_context& service)
{
    for (int round = 0; round < 10000000; ++round)
    {
        service.restart();
        if (service.poll() == 0)
            return;
    }
    throw std::runtime_error("the service does not come to rest");
}

inline std::vector<std::string> FeedIceTcp(const std::string& input, std::size_t chunk)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<Stun::Testing::StunChunkedStreamChannel>(service, input, chunk);
    const Stun::StunTransportId id(TcpEndPoint("10.0.0.1", 5000), TcpEndPoint("192.0.2.1", 6000));
    const auto transport =
        boost::make_shared<StunTransportProtocolIceTcpTls>(channel, id.local, id.remote, "[StunTransportIceTcp test]");
    std::vector<std::string> lines;
    std::function<void()> receive = [&] {
        transport->AsyncReceive([&](const Stun::StunTransportErrorPtr& error, Stun::StunPacketType type,
                                    const Stun::StunEndPoint& local, const boost::optional<Stun::StunTransportId>& from,
                                    Utility::ConstBufferDescriptor buffer, std::size_t offset, std::size_t length) {
            const std::string payload = DescribeBytes(buffer, offset, length);
            if (!(local == id.local) || !from || !(*from == id))
                lines.push_back("wrong endpoints");
            if (error)
                return lines.push_back(DescribeTransportFailure(error) + " " + payload);
            lines.push_back("frame " + std::to_string(static_cast<int>(type)) + " " + payload);
            receive();
        });
    };
    receive();
    RunIceTcpToRest(service);
    lines.push_back("consumed " + std::to_string(channel->consumed));
    return lines;
}

// The RFC 4571 frame of the payload; a longer payload keeps the low 16 bits of its
// length, as a broken peer would write.
inline std::string IceTcpFrame(const std::string& payload)
{
    return std::string{static_cast<char>(payload.size() >> 8 & 0xFF), static_cast<char>(payload.size() & 0xFF)} +
           payload;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
