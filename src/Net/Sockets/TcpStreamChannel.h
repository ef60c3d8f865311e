#pragma once

// A stream channel over a connected TCP socket, sharing the socket object. Reads and
// writes go to the socket; shutdown_write shuts its sending side down (the peer
// reads end of stream); close() closes it; abort() closes it at once with a zero
// linger time, so that the peer sees a reset. Its one mutex, taken around every call
// into the socket, is at the lock level its creator gives.

#include "IO/Channels/IStreamChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpSocket;

class TcpStreamChannel : public IO::Channels::IStreamChannel
{
public:
    // Whether the connection has a descriptor of its own elsewhere too (a library's
    // duplicate): closing ours alone would then leave it open, so Close shuts it down
    // first and Abort disconnects it first, which sends the reset at once.
    enum class Descriptor
    {
        Sole,
        Duplicated
    };

    // Made with boost::make_shared.
    TcpStreamChannel(const boost::shared_ptr<TcpSocket>& socket, int lockLevel,
                     Descriptor descriptor = Descriptor::Sole);
    ~TcpStreamChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    // All buffers to the socket in one system call (up to the system's limit of them).
    void AsyncWriteSomeGatheredImpl(const ConstBuffers& buffers, const IO::Channels::IOHandler& handler) override;
    void ShutdownWriteImpl(boost::system::error_code& error) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const boost::shared_ptr<TcpSocket> m_socket;
    const Descriptor m_descriptor;
    Utility::HierarchicalMutex m_mutex;
};

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
