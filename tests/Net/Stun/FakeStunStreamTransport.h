#pragma once

// A stream transport that a test drives by hand, for the TCP router above it: it
// keeps the receive and every send and shut-down it is given, and the test completes
// them with the packet type, bytes and error it chooses. Completions are posted, as
// a transport's are; the test runs them by draining the service on its own thread.

#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class FakeStunStreamTransport : public IStunTransportProtocol
{
public:
    struct Send
    {
        // "stun", "data" or "shutdown".
        std::string kind;
        std::string bytes;
        StunTransportSendCompletion completion;
    };

    explicit FakeStunStreamTransport(boost::asio::io_context& service)
        : m_service(service)
        , m_local(StunProtocolType::Tcp, StunAddress(boost::asio::ip::make_address("10.0.0.1")), 5000)
        , m_remote(StunProtocolType::Tcp, StunAddress(boost::asio::ip::make_address("192.0.2.1")), 3478)
        , m_description("[StunTransportRawTcp 10.0.0.1:5000 192.0.2.1:3478]")
    {
    }

    int receivesStarted = 0;
    bool Receiving() const { return static_cast<bool>(m_receive); }

    // Completes the outstanding receive with the packet (or failure) of the type.
    void CompleteReceive(StunPacketType type, const std::string& bytes,
                         const StunTransportErrorPtr& error = StunTransportErrorPtr())
    {
        if (!m_receive)
            throw std::logic_error("no receive outstanding");
        StunTransportReceiveCompletion completion;
        completion.swap(m_receive);
        // Somewhere inside the buffer, so that offsets are seen to count.
        m_buffer = std::string(5, '#') + bytes + std::string(3, '#');
        boost::asio::post(m_service, boost::bind(completion, error, type, m_local,
                                                 boost::optional<StunTransportId>(StunTransportId(m_local, m_remote)),
                                                 Utility::ConstBufferDescriptor(m_buffer.data(), m_buffer.size()),
                                                 std::size_t(5), bytes.size()));
    }
    // Completes the oldest send or shut-down in flight.
    void CompleteSend(const StunTransportErrorPtr& error = StunTransportErrorPtr())
    {
        if (sends.empty())
            throw std::logic_error("no send in flight");
        Send send = sends.front();
        sends.erase(sends.begin());
        boost::asio::post(m_service, boost::bind(send.completion, error, error ? 0 : send.bytes.size()));
    }

    std::vector<Send> sends;
    // Every send and shut-down as the transport saw it: "stun <bytes>", "data <bytes>",
    // "shutdown", and "close", "abort", "reclaim".
    std::vector<std::string> seen;

private:
    IO::io_service& GetIoServiceImpl() override { return m_service; }
    StunProtocolType GetProtocolTypeImpl() override { return StunProtocolType::Tcp; }
    StunAddressFamily GetAddressFamilyImpl() override { return m_local.GetAddress().GetFamily(); }
    const StunEndPoint& GetLocalEndPointImpl() override { return m_local; }
    const StunEndPoint& GetRemoteEndPointImpl() override { return m_remote; }
    const std::string& GetDescriptionImpl() override { return m_description; }
    int GetLockLevelImpl() override { return 0; }
    std::size_t GetMaxMessageSizeImpl() override { return static_cast<std::size_t>(-1); }
    void AsyncReceiveImpl(const StunTransportReceiveCompletion& completion) override
    {
        if (m_receive)
            throw std::logic_error("a second receive while one is outstanding");
        ++receivesStarted;
        m_receive = completion;
    }
    void AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                       const StunTransportSendCompletion& completion) override
    {
        if (remote != m_remote)
            throw std::logic_error("a send to someone else than the peer");
        const std::string kind = type == StunPacketType::Stun ? "stun" : "data";
        sends.push_back(Send{kind, std::string(reinterpret_cast<const char*>(bytes.data), bytes.size), completion});
        seen.push_back(kind + " " + sends.back().bytes);
    }
    void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) override
    {
        sends.push_back(Send{"shutdown", std::string(), completion});
        seen.push_back("shutdown");
    }
    void CloseImpl() override { seen.push_back("close"); }
    void AbortImpl() override { seen.push_back("abort"); }
    void ReclaimImpl(const StunTransportReclaimCompletion& completion) override
    {
        seen.push_back("reclaim");
        boost::asio::post(m_service, completion);
    }

    boost::asio::io_context& m_service;
    const StunEndPoint m_local;
    const StunEndPoint m_remote;
    const std::string m_description;
    StunTransportReceiveCompletion m_receive;
    std::string m_buffer;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
