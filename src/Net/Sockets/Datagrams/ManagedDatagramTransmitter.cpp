/*
 * Forwards calls to one held transmitter and closes it on destruction unless Release took it out
 * first. The held pointer is the only state: Close and Abort test it, while GetLockLevel and
 * AsyncReceiveFrom dereference it unchecked and so must not follow Release.
 */
#include "Net/Sockets/Datagrams/ManagedDatagramTransmitter.h"

#include "Utility/Buffers/SimpleBuffer.h"

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

ManagedDatagramTransmitter::ManagedDatagramTransmitter(const IDatagramTransmitterPtr& transmitter)
    : m_transmitter(transmitter)
{
}

ManagedDatagramTransmitter::~ManagedDatagramTransmitter()
{
    Close();
}

IDatagramTransmitterPtr ManagedDatagramTransmitter::Release()
{
    IDatagramTransmitterPtr released;
    // Swapping with an empty local leaves the member null, which turns the destructor's Close into
    // a no-op.
    released.swap(m_transmitter);
    return released;
}

int ManagedDatagramTransmitter::GetLockLevel()
{
    return m_transmitter->GetLockLevel();
}

void ManagedDatagramTransmitter::Close()
{
    if (m_transmitter)
        m_transmitter->Close();
}

void ManagedDatagramTransmitter::Abort()
{
    if (m_transmitter)
        m_transmitter->Abort();
}

void ManagedDatagramTransmitter::AsyncReceiveFrom(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                                  std::size_t offset, std::size_t size, UdpEndPoint& sender,
                                                  const DatagramCompletion& completion)
{
    // Offset 20 and size 100 cover bytes 20 to 119, so the buffer must hold at least offset + size
    // bytes.
    m_transmitter->AsyncReceiveFrom(Utility::MutableBufferDescriptor(buffer->GetData() + offset, size), sender,
                                    completion);
}

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
