/*
 * Carries stream reads, writes and shutdown to a shared TCP socket, starting each operation under
 * one mutex. Completion comes later through the handler, which asio does not call from inside the
 * starting call, so it does not run under the lock taken here. Close and Abort take an extra step
 * for a duplicated descriptor, since closing one descriptor does not end a connection that another
 * still holds.
 */
#include "Net/Sockets/TcpStreamChannel.h"

#include "IO/Channels/ChannelTrace.h"
#include "Net/Sockets/TcpSocket.h"
#include "Utility/Threading/ScopedLock.h"

#include <sys/socket.h>

namespace Tavrin {
namespace Net {
namespace Sockets {

TcpStreamChannel::TcpStreamChannel(const boost::shared_ptr<TcpSocket>& socket, int lockLevel, Descriptor descriptor)
    : IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("TcpStreamChannel"))
    , m_socket(socket)
    , m_descriptor(descriptor)
    , m_mutex(TAVRIN_SOURCE_LOCATION, lockLevel)
{
}

TcpStreamChannel::~TcpStreamChannel() = default;

IO::io_service& TcpStreamChannel::GetIOServiceImpl()
{
    // Needs no lock: the socket's service reference is bound at construction and cannot be
    // reseated.
    return m_socket->GetIOService();
}

IO::Channels::IStreamChannel& TcpStreamChannel::GetLowestLayerImpl()
{
    return *this;
}

const IO::Channels::IStreamChannel& TcpStreamChannel::GetLowestLayerImpl() const
{
    return *this;
}

int TcpStreamChannel::GetLockLevelImpl()
{
    return m_mutex.GetLevel();
}

void TcpStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                         const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // May complete with fewer bytes than the buffer holds; the memory behind the buffer must stay
    // valid until the handler runs.
    m_socket->async_read_some(buffer, handler);
}

void TcpStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                          const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_socket->async_write_some(buffer, handler);
}

void TcpStreamChannel::AsyncWriteSomeGatheredImpl(const ConstBuffers& buffers, const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_socket->async_write_some(buffers, handler);
}

void TcpStreamChannel::ShutdownWriteImpl(boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    m_socket->shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
}

void TcpStreamChannel::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    boost::system::error_code ignored;
    // Shutdown acts on the connection itself, so it reaches the duplicate too, and it has to come
    // before close, while our descriptor is still open.
    if (m_descriptor == Descriptor::Duplicated)
        m_socket->shutdown(boost::asio::socket_base::shutdown_both, ignored);
    m_socket->close(ignored);
}

void TcpStreamChannel::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    boost::system::error_code ignored;
    // Must precede the disconnect and the close, which would otherwise act without the zero
    // linger.
    m_socket->set_option(boost::asio::socket_base::linger(true, 0), ignored);
    if (m_descriptor == Descriptor::Duplicated && m_socket->is_open())
    {
        // A zero linger resets only at the last close; disconnecting resets now.
        sockaddr disconnect = {};
        // Connecting a TCP socket to AF_UNSPEC dissolves its connection.
        disconnect.sa_family = AF_UNSPEC;
        ::connect(m_socket->native_handle(), &disconnect, sizeof disconnect);
    }
    m_socket->close(ignored);
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
