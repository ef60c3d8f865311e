/*
 * Turns the connection left over from a finished libcurl transfer into an IStreamChannel. The
 * constructor settles once whether m_channel is plain TCP or TLS over TCP, and the I/O methods
 * forward to it, except that reads first drain m_overread. LoadOverread fills that buffer and
 * AsyncReadSomeImpl empties it, both under m_mutex. The easy handle and the association are held
 * for the channel's whole life because the TLS session belongs to libcurl.
 */
#include "Net/Curl/CurlChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "Net/Curl/CurlAsioBackEnd.h"
#include "Net/Curl/CurlEasy.h"
#include "Net/Security/SslStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <openssl/ssl.h>

#include <cstring>
#include <stdexcept>

namespace Tavrin {
namespace Net {
namespace Curl {

namespace {

constexpr int SocketBufferSize = 262144;

} // namespace

boost::shared_ptr<CurlChannel> CurlChannel::Create(const CurlEasyPtr& easy,
                                                   const CurlEasyAsioBackEndAssociationPtr& association)
{
    return boost::make_shared<CurlChannel>(easy, association);
}

CurlChannel::CurlChannel(const CurlEasyPtr& easy, const CurlEasyAsioBackEndAssociationPtr& association)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("CurlChannel"))
    , m_easy(easy)
    , m_association(association)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_overreadOffset(0)
{
    const curl_socket_t descriptor = m_easy->GetFirstSocket();
    const boost::shared_ptr<Sockets::TcpSocket> socket =
        descriptor == CURL_SOCKET_BAD ? boost::shared_ptr<Sockets::TcpSocket>()
                                      : CurlAsioBackEnd::Instance()->GetSocket(m_easy, descriptor);
    // Two cases end here: libcurl reports no active socket, or the back end has no socket object
    // for the descriptor, for instance because the transfer is already detached.
    if (!socket)
        throw std::runtime_error("libcurl kept no connection to take over");
    // The larger buffers are only a matter of throughput: if the system refuses them, the
    // connection works on with the sizes it has.
    boost::system::error_code ignored;
    socket->set_option(boost::asio::socket_base::receive_buffer_size(SocketBufferSize), ignored);
    socket->set_option(boost::asio::socket_base::send_buffer_size(SocketBufferSize), ignored);
    // libcurl keeps a descriptor of its own onto the connection until its handle goes.
    const IO::Channels::IStreamChannelPtr plain = boost::make_shared<Sockets::TcpStreamChannel>(
        socket, 0, Sockets::TcpStreamChannel::Descriptor::Duplicated);
    // The cast holds because GetFirstSslHandle gives null for any TLS back end other than OpenSSL.
    if (void* session = m_easy->GetFirstSslHandle())
        m_channel = boost::make_shared<Security::SslStreamChannel>(plain, static_cast<SSL*>(session));
    else
        m_channel = plain;
    // Done before a caller can hold the channel, so that its first read already finds these bytes.
    LoadOverread();
}

CurlChannel::~CurlChannel()
{
    // libcurl's teardown (when the association and the handle go) reads from, shuts
    // down and frees the session: it must find it detached from anything that
    // reaches the network, even if the TLS channel outlives this one.
    if (Security::SslStreamChannel* tls = dynamic_cast<Security::SslStreamChannel*>(m_channel.get()))
        tls->DetachSession();
    // Explicit resets keep this order even if the members are rearranged.
    m_channel.reset();
    m_association.reset();
    m_easy.reset();
}

// Appends behind bytes not yet delivered. Calling it again while the transfer still reports the
// same bytes would queue them a second time.
void CurlChannel::LoadOverread()
{
    const long length = m_easy->GetOverreadDataLength();
    Threading::ScopedLock lock(m_mutex);
    if (length <= 0)
        return;
    const char* data = static_cast<const char*>(m_easy->GetOverreadDataPointer());
    m_overread.append(data, static_cast<std::size_t>(length));
}

IO::io_service& CurlChannel::GetIOServiceImpl()
{
    return m_channel->get_io_service();
}

IO::Channels::IStreamChannel& CurlChannel::GetLowestLayerImpl()
{
    return m_channel->lowest_layer();
}

const IO::Channels::IStreamChannel& CurlChannel::GetLowestLayerImpl() const
{
    // The cast selects the const overload: a const shared_ptr still yields a non-const channel.
    return static_cast<const IStreamChannel&>(*m_channel).lowest_layer();
}

int CurlChannel::GetLockLevelImpl()
{
    return NetLockLevel(1000);
}

// One read takes from the buffer or from the connection, never from both. With 10 bytes held and a
// 4-byte buffer, reads complete with 4, 4 and 2 bytes, and the fourth goes to the connection.
void CurlChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler)
{
    {
        Threading::ScopedLock lock(m_mutex);
        const std::size_t left = m_overread.size() - m_overreadOffset;
        const std::size_t count = std::min(left, buffer.size());
        if (count != 0)
        {
            std::memcpy(buffer.data(), m_overread.data() + m_overreadOffset, count);
            m_overreadOffset += count;
            if (m_overreadOffset == m_overread.size())
            {
                // Swapping with an empty string gives the memory back, which clear() need not do.
                std::string().swap(m_overread);
                m_overreadOffset = 0;
            }
            // Posted, not called directly, so that the handler runs neither inside the caller's
            // read call nor under m_mutex.
            boost::asio::post(m_channel->get_io_service(), boost::bind(handler, boost::system::error_code(), count));
            return;
        }
    }
    m_channel->async_read_some(buffer, handler);
}

void CurlChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler)
{
    m_channel->async_write_some(buffer, handler);
}

void CurlChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    m_channel->async_shutdown_write(handler);
}

void CurlChannel::CloseImpl()
{
    m_channel->close();
}

void CurlChannel::AbortImpl()
{
    m_channel->abort();
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
