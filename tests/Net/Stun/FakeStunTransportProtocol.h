#pragma once

// A UDP transport that a test drives by hand, for the router above it: it keeps the
// receive and every send and reclaim it is given, and the test completes them, with
// the packet, error and sender it chooses. Completions are posted, as a transport's
// are; the test runs them by draining the service on its own thread.

#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class FakeStunTransportProtocol : public IStunTransportProtocol
{
public:
    struct Send
    {
        StunPacketType type;
        std::string bytes;
        StunEndPoint remote;
        StunTransportSendCompletion completion;
    };

    FakeStunTransportProtocol(boost::asio::io_context& service, const StunEndPoint& local)
        : m_service(service), m_local(local), m_description("[StunTransportRawUdp " + local.ToString() + "]")
    {
    }

    // How many receives were started, and whether one is outstanding.
    int receivesStarted = 0;
    bool Receiving() const { return static_cast<bool>(m_receive); }

    // Completes the outstanding receive with the bytes from remote (none: no id).
    void CompleteReceive(const std::string& bytes, const boost::optional<StunEndPoint>& remote,
                         const StunTransportErrorPtr& error = StunTransportErrorPtr())
    {
        if (!m_receive)
            throw std::logic_error("no receive outstanding");
        StunTransportReceiveCompletion completion;
        completion.swap(m_receive);
        // Somewhere inside the buffer, so that offsets are seen to count; the rest
        // of the buffer is garbage that nobody must read.
        m_buffer = std::string(7, '#') + bytes + std::string(9, '#');
        boost::optional<StunTransportId> id;
        if (remote)
            id = StunTransportId(m_local, *remote);
        boost::asio::post(m_service, boost::bind(completion, error, StunPacketType::Unclassified, m_local, id,
                                                 Utility::ConstBufferDescriptor(m_buffer.data(), m_buffer.size()),
                                                 std::size_t(7), bytes.size()));
    }
    void CompleteSend(const StunTransportErrorPtr& error = StunTransportErrorPtr())
    {
        if (sends.empty())
            throw std::logic_error("no send in flight");
        Send send = sends.front();
        sends.erase(sends.begin());
        boost::asio::post(m_service, boost::bind(send.completion, error, error ? 0 : send.bytes.size()));
    }

    std::vector<Send> sends;
    // Sends and reclaims as the transport saw them: "send <bytes>", "reclaim".
    std::vector<std::string> seen;
    int closes = 0;
    int aborts = 0;

private:
    IO::io_service& GetIoServiceImpl() override { return m_service; }
    StunProtocolType GetProtocolTypeImpl() override { return StunProtocolType::Udp; }
    StunAddressFamily GetAddressFamilyImpl() override { return m_local.GetAddress().GetFamily(); }
    const StunEndPoint& GetLocalEndPointImpl() override { return m_local; }
    const StunEndPoint& GetRemoteEndPointImpl() override { return m_local; }
    const std::string& GetDescriptionImpl() override { return m_description; }
    int GetLockLevelImpl() override { return 0; }
    std::size_t GetMaxMessageSizeImpl() override { return 65507; }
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
        sends.push_back(Send{type, std::string(reinterpret_cast<const char*>(bytes.data), bytes.size), remote,
                             completion});
        seen.push_back("send " + sends.back().bytes);
    }
    void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) override
    {
        boost::asio::post(m_service, boost::bind(completion, StunTransportErrorPtr(), std::size_t(0)));
    }
    void CloseImpl() override { ++closes; }
    void AbortImpl() override { ++aborts; }
    void ReclaimImpl(const StunTransportReclaimCompletion& completion) override
    {
        seen.push_back("reclaim");
        boost::asio::post(m_service, completion);
    }

    boost::asio::io_context& m_service;
    const StunEndPoint m_local;
    const std::string m_description;
    StunTransportReceiveCompletion m_receive;
    std::string m_buffer;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
