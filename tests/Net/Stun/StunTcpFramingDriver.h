#pragma once

// Feeds bytes, in reads of at most a chunk size, through the raw TCP/TLS transport
// alone or through the transport with a TCP router and a STUN handler on top, and
// writes down what comes out, one line per completion:
//   "message <length> <hash of the bytes>"
//   "failure <scope> <code> <cause category>:<cause value> <length>"  (transport)
//   "failure <scope> <code> <cause category>:<cause value>"           (router)
// and, at the end, "consumed <bytes read from the stream>". A result that depends on
// the chunk size is a framing fault. No gtest here: the fuzz target uses it too.

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunTcpTransportProtocolRouter.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"
#include "StunChunkedStreamChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

inline StunEndPoint TcpPeer(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Tcp, StunAddress(boost::asio::ip::make_address(address)), port);
}

inline std::string DescribeFailure(const StunTransportErrorPtr& error)
{
    return "failure " + std::to_string(static_cast<int>(error->scope)) + " " +
           std::to_string(static_cast<int>(error->code)) + " " + error->cause.category().name() + ":" +
           std::to_string(error->cause.value());
}

inline std::string DescribeMessage(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                   std::size_t length)
{
    const std::string bytes(reinterpret_cast<const char*>(buffer.data) + offset, length);
    return "message " + std::to_string(length) + " " + std::to_string(std::hash<std::string>()(bytes));
}

// Runs the handlers until none is left; a stream that never comes to rest is a
// busy loop.
inline void RunToRest(boost::asio::io_context& service)
{
    for (int round = 0; round < 1000000; ++round)
    {
        service.restart();
        if (service.poll() == 0)
            return;
    }
    throw std::runtime_error("the service does not come to rest");
}

inline std::vector<std::string> FeedTransport(const std::string& input, std::size_t chunk)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<StunChunkedStreamChannel>(service, input, chunk);
    const auto transport = boost::make_shared<StunTransportProtocolRawTcpTls>(
        channel, TcpPeer("10.0.0.1", 5000), TcpPeer("192.0.2.1", 3478), "[StunTransportRawTcp test]");
    std::vector<std::string> lines;
    std::function<void()> receive = [&] {
        transport->AsyncReceive([&](const StunTransportErrorPtr& error, StunPacketType, const StunEndPoint&,
                                    const boost::optional<StunTransportId>&, Utility::ConstBufferDescriptor buffer,
                                    std::size_t offset, std::size_t length) {
            if (error)
                lines.push_back(DescribeFailure(error) + " " + std::to_string(length));
            else
            {
                lines.push_back(DescribeMessage(buffer, offset, length));
                receive();
            }
        });
    };
    receive();
    RunToRest(service);
    lines.push_back("consumed " + std::to_string(channel->consumed));
    return lines;
}

// A STUN handler that writes its calls down.
class StunLineProtocol : public IStunProtocol
{
public:
    explicit StunLineProtocol(std::vector<std::string>& lines) : m_lines(lines) {}

    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId&, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        m_lines.push_back(DescribeMessage(buffer, offset, length));
    }
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
        m_lines.push_back(DescribeFailure(error));
    }

private:
    std::vector<std::string>& m_lines;
};

inline std::vector<std::string> FeedRouter(const std::string& input, std::size_t chunk)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<StunChunkedStreamChannel>(service, input, chunk);
    std::vector<std::string> lines;
    const auto protocol = boost::make_shared<StunLineProtocol>(lines);
    {
        const auto router = StunTcpTransportProtocolRouter::Create(boost::make_shared<StunTransportProtocolRawTcpTls>(
            channel, TcpPeer("10.0.0.1", 5000), TcpPeer("192.0.2.1", 3478), "[StunTransportRawTcp test]"));
        router->SetStunHandler(protocol, false);
        router->Start();
        RunToRest(service);
    }
    RunToRest(service);
    lines.push_back("consumed " + std::to_string(channel->consumed));
    return lines;
}

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
