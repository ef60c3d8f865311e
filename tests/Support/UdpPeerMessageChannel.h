#pragma once

// A message channel over a UDP socket to one peer, for running the reliable stream
// over real datagrams in tests (there is no production UDP channel: the peer-to-peer
// layer hands the stream its ICE component's channel).
//
//  - Datagrams from anybody but the peer are dropped (the socket is connected to it,
//    and the sender of what arrives is checked as well).
//  - Don't-fragment is set in probe mode (IP_PMTUDISC_PROBE), so a datagram larger
//    than the interface allows fails its write rather than going out in fragments,
//    and the path's segment-size probes see what really passes.
//  - A datagram larger than the read buffer fails the read with message_size:
//    asio's receive reports the cut datagram as a success of the buffer's length,
//    which would hand the stream a packet whose FIN sits on a data byte. The reads
//    here go through recvmsg and look at MSG_TRUNC.
//  - ICMP errors that the kernel reports on the socket (port unreachable as
//    ECONNREFUSED and the like) do not end reads: a datagram path has no
//    connection to lose.
//
// Abort and close shut the socket; the waiting read completes with
// operation_aborted. Used on one I/O service.

#include "IO/Channels/IMessageChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Tavrin {
namespace Testing {

class UdpPeerMessageChannel : public IO::Channels::IMessageChannel,
                              public boost::enable_shared_from_this<UdpPeerMessageChannel>
{
public:
    typedef boost::asio::ip::udp::endpoint Endpoint;

    // Binds to local (port 0: one the system chooses) and talks to peer only (port 0:
    // not known yet, SetPeer follows).
    static boost::shared_ptr<UdpPeerMessageChannel> Create(IO::io_service& service, const Endpoint& local,
                                                           const Endpoint& peer)
    {
        return boost::shared_ptr<UdpPeerMessageChannel>(new UdpPeerMessageChannel(service, local, peer));
    }

    Endpoint GetLocalEndpoint() const { return m_socket.local_endpoint(); }
    void SetPeer(const Endpoint& peer)
    {
        m_peer = peer;
        m_socket.connect(peer);
    }

    // The socket's don't-fragment mode (IP_MTU_DISCOVER or IPV6_MTU_DISCOVER).
    int GetMtuDiscoverMode()
    {
        int mode = -1;
        socklen_t length = sizeof mode;
        const bool v4 = m_socket.local_endpoint().protocol() == boost::asio::ip::udp::v4();
        ::getsockopt(m_socket.native_handle(), v4 ? IPPROTO_IP : IPPROTO_IPV6, v4 ? IP_MTU_DISCOVER : IPV6_MTU_DISCOVER,
                     &mode, &length);
        return mode;
    }

    // Datagrams handed to the socket.
    std::uint64_t datagramsWritten = 0;
    // Reads that met an ICMP error and read on.
    int icmpErrorsSkipped = 0;
    // Datagrams from others, dropped.
    int strangersDropped = 0;

private:
    UdpPeerMessageChannel(IO::io_service& service, const Endpoint& local, const Endpoint& peer)
        : IMessageChannel("[UdpPeerMessageChannel UDPTEST0] ")
        , m_service(service)
        , m_socket(service, local.protocol())
        , m_peer(peer)
    {
        m_socket.bind(local);
        const bool v4 = local.protocol() == boost::asio::ip::udp::v4();
        const int probe = v4 ? IP_PMTUDISC_PROBE : IPV6_PMTUDISC_PROBE;
        if (::setsockopt(m_socket.native_handle(), v4 ? IPPROTO_IP : IPPROTO_IPV6,
                         v4 ? IP_MTU_DISCOVER : IPV6_MTU_DISCOVER, &probe, sizeof probe) != 0)
            throw boost::system::system_error(errno, boost::system::system_category(), "IP_MTU_DISCOVER");
        // Connected, so that the kernel reports the path's ICMP errors on the socket
        // (the reads below must live through them).
        if (peer.port() != 0)
            m_socket.connect(peer);
        m_socket.non_blocking(true);
    }

    IO::io_service& GetIOServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 3; }
    std::size_t GetMaxMessageSizeImpl() override { return 65507; }

    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                              const IO::Channels::IOHandler& handler) override
    {
        const boost::shared_ptr<UdpPeerMessageChannel> self = shared_from_this();
        m_socket.async_wait(boost::asio::ip::udp::socket::wait_read,
                            [self, buffer, handler](const boost::system::error_code& error) {
                                self->OnReadable(error, buffer, handler);
                            });
    }

    void OnReadable(const boost::system::error_code& error, const boost::asio::mutable_buffer& buffer,
                    const IO::Channels::IOHandler& handler)
    {
        if (error)
            return handler(error, 0);
        for (;;)
        {
            sockaddr_storage from;
            iovec part;
            part.iov_base = buffer.data();
            part.iov_len = buffer.size();
            msghdr message;
            std::memset(&message, 0, sizeof message);
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(m_socket.native_handle(), &message, MSG_DONTWAIT);
            if (n < 0)
            {
                const int e = errno;
                if (e == EINTR)
                    continue;
                if (e == EAGAIN || e == EWOULDBLOCK)
                    return AsyncReadMessageImpl(buffer, handler);
                if (e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH || e == EMSGSIZE ||
                    e == EPROTO || e == ECONNRESET)
                {
                    ++icmpErrorsSkipped;
                    continue;
                }
                return handler(boost::system::error_code(e, boost::system::system_category()), 0);
            }
            Endpoint sender;
            const std::size_t nameLength = std::min<std::size_t>(message.msg_namelen, sender.capacity());
            std::memcpy(sender.data(), &from, nameLength);
            sender.resize(nameLength);
            if (sender != m_peer)
            {
                ++strangersDropped;
                continue;
            }
            if (message.msg_flags & MSG_TRUNC)
                return handler(boost::asio::error::message_size, 0);
            return handler(boost::system::error_code(), static_cast<std::size_t>(n));
        }
    }

    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                               const IO::Channels::IOHandler& handler) override
    {
        boost::system::error_code error;
        std::size_t n = 0;
        if (!m_socket.is_open())
            error = boost::asio::error::operation_aborted;
        else
        {
            // UDP sends do not block for long; a full buffer drops the datagram, as
            // the path would.
            n = m_socket.send(boost::asio::buffer(buffer), 0, error);
            ++datagramsWritten;
            if (error == boost::asio::error::would_block)
                error = boost::asio::error::no_buffer_space;
        }
        boost::asio::post(m_service, [handler, error, n]() { handler(error, n); });
    }

    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        boost::asio::post(m_service, [handler]() { handler(boost::system::error_code()); });
    }

    void CloseImpl() override { AbortImpl(); }

    void AbortImpl() override
    {
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

    IO::io_service& m_service;
    boost::asio::ip::udp::socket m_socket;
    Endpoint m_peer;
};

} // namespace Testing
} // namespace Tavrin
