#pragma once

// Feeds bytes, in reads of at most a chunk size, through the TURN-over-TCP transport
// alone or through the transport with a TCP router, a STUN handler and an
// application-data reader on top, and writes down what comes out:
//   transport, one line per completion:
//     "stun <length> <hash>", "data <length> <hash>" (ChannelData header and data),
//     "failure <scope> <code> <cause category>:<cause value> <packet type> <length>";
//   router: the STUN handler's lines ("message <length> <hash>",
//     "failure <scope> <code> <cause>"), then "data <bytes read> <hash>" for all that
//     the reader got and "reader <cause>" for the error that ended it;
// and, at the end, "consumed <bytes read from the stream>". A result that depends on
// the chunk size is a framing fault. No gtest here: the fuzz target uses it too.

#include "Net/Stun/StunTcpFramingDriver.h"
#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Testing {

inline boost::shared_ptr<StunTransportProtocolTurnTcpTls> MakeFramingTransport(
    const IO::Channels::IStreamChannelPtr& channel)
{
    return boost::make_shared<StunTransportProtocolTurnTcpTls>(
        channel, Stun::Testing::TcpPeer("10.0.0.1", 5000), Stun::Testing::TcpPeer("192.0.2.1", 3478),
        "[StunTransportTurnTcp 10.0.0.1:5000 192.0.2.1:3478]");
}

inline std::string DescribeCause(const boost::system::error_code& error)
{
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

inline std::vector<std::string> FeedTurnTransport(const std::string& input, std::size_t chunk)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<Stun::Testing::StunChunkedStreamChannel>(service, input, chunk);
    const auto transport = MakeFramingTransport(channel);
    std::vector<std::string> lines;
    std::function<void()> receive = [&] {
        transport->AsyncReceive([&](const Stun::StunTransportErrorPtr& error, Stun::StunPacketType type,
                                    const Stun::StunEndPoint&, const boost::optional<Stun::StunTransportId>&,
                                    Utility::ConstBufferDescriptor buffer, std::size_t offset, std::size_t length) {
            if (error)
            {
                lines.push_back(Stun::Testing::DescribeFailure(error) + " " + std::to_string(static_cast<int>(type)) +
                                " " + std::to_string(length));
                return;
            }
            const std::string described = Stun::Testing::DescribeMessage(buffer, offset, length);
            // DescribeMessage says "message <length> <hash>".
            lines.push_back((type == Stun::StunPacketType::Stun ? "stun" : "data") + described.substr(7));
            receive();
        });
    };
    receive();
    Stun::Testing::RunToRest(service);
    lines.push_back("consumed " + std::to_string(channel->consumed));
    return lines;
}

inline std::vector<std::string> FeedTurnRouter(const std::string& input, std::size_t chunk)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<Stun::Testing::StunChunkedStreamChannel>(service, input, chunk);
    std::vector<std::string> lines;
    const auto protocol = boost::make_shared<Stun::Testing::StunLineProtocol>(lines);
    std::string data;
    boost::system::error_code end;
    {
        const auto router = Stun::StunTcpTransportProtocolRouter::Create(MakeFramingTransport(channel));
        router->SetStunHandler(protocol, false);
        router->EnableApplicationData();
        std::vector<char> buffer(70000);
        std::function<void()> read = [&] {
            router->AsyncReadSome(Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                                  [&](const boost::system::error_code& error, std::size_t n) {
                                      data.append(buffer.data(), n);
                                      if (error)
                                          end = error;
                                      else
                                          read();
                                  });
        };
        read();
        router->Start();
        Stun::Testing::RunToRest(service);
    }
    Stun::Testing::RunToRest(service);
    lines.push_back("data " + std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>()(data)));
    lines.push_back("reader " + DescribeCause(end));
    lines.push_back("consumed " + std::to_string(channel->consumed));
    return lines;
}

} // namespace Testing
} // namespace Turn
} // namespace Net
} // namespace Tavrin
