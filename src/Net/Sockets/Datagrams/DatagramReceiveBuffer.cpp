/*
 * Pairs pushed datagrams with asynchronous receives through two queues under one mutex. Each side
 * first looks at the other's queue: it takes the front entry if there is one, and otherwise adds
 * itself to its own queue, which keeps one of the two empty. Copying into the receiver's memory
 * and posting the completion happen after the lock is released.
 */
#include "Net/Sockets/Datagrams/DatagramReceiveBuffer.h"

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cstring>
#include <deque>

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

namespace {

struct WaitingReceive
{
    Utility::MutableBufferDescriptor buffer;
    // The caller's variable, filled in before the completion is posted.
    UdpEndPoint* sender;
    DatagramCompletion completion;
};

struct QueuedDatagram
{
    boost::system::error_code error;
    Utility::SimpleBuffer bytes;
    UdpEndPoint sender;
};

} // namespace

// At most one of the two is non-empty at any time.
struct DatagramReceiveBuffer::Queues
{
    std::deque<WaitingReceive> receives;
    std::deque<QueuedDatagram> datagrams;
    // Sum of the sizes in datagrams, adjusted with every push and pop so that the bound check
    // needs no walk.
    std::size_t queuedBytes = 0;
    std::uint64_t dropped = 0;
};

DatagramReceiveBuffer::DatagramReceiveBuffer(IO::io_service& service)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_service(service)
    , m_queues(new Queues)
{
}

DatagramReceiveBuffer::~DatagramReceiveBuffer()
{
    // The posted completions carry copies of what they need and no pointer to this object, so they
    // may run after it is gone.
    for (const WaitingReceive& receive : m_queues->receives)
        boost::asio::post(m_service,
                          boost::bind(receive.completion, boost::system::error_code(boost::asio::error::operation_aborted),
                                      std::size_t(0)));
}

void DatagramReceiveBuffer::AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                             const DatagramCompletion& completion)
{
    QueuedDatagram datagram;
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_queues->datagrams.empty())
        {
            m_queues->receives.push_back(WaitingReceive{buffer, &sender, completion});
            return;
        }
        datagram.error = m_queues->datagrams.front().error;
        datagram.bytes.Swap(m_queues->datagrams.front().bytes);
        datagram.sender = m_queues->datagrams.front().sender;
        // Must follow the swap, since the size is read from the local copy. The whole stored
        // length is given back, even if the receive below cuts it.
        m_queues->queuedBytes -= datagram.bytes.GetSize();
        m_queues->datagrams.pop_front();
    }
    // A 1500-byte datagram read into 1200 bytes yields n = 1200; the other 300 are lost, as the
    // entry has already left the queue.
    const std::size_t n = std::min(buffer.size, datagram.bytes.GetSize());
    if (n > 0)
        std::memcpy(buffer.data, datagram.bytes.GetData(), n);
    sender = datagram.sender;
    boost::asio::post(m_service, boost::bind(completion, datagram.error, n));
}

void DatagramReceiveBuffer::PushDatagram(const boost::system::error_code& error,
                                         const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                         std::size_t length, const UdpEndPoint& sender)
{
    WaitingReceive receive;
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_queues->receives.empty())
        {
            // With 131000 bytes queued, 72 more still fit and 73 are dropped. Empty datagrams add
            // no bytes, so only the count bounds them.
            if (m_queues->datagrams.size() >= MaxQueuedDatagrams || m_queues->queuedBytes + length > MaxQueuedBytes)
            {
                ++m_queues->dropped;
                return;
            }
            // Built before the queue grows, so a failed allocation here leaves the queue and its
            // byte count unchanged.
            Utility::SimpleBuffer copy(length > 0 ? buffer.data + offset : nullptr, length);
            m_queues->datagrams.emplace_back();
            QueuedDatagram& queued = m_queues->datagrams.back();
            queued.error = error;
            queued.bytes.Swap(copy);
            queued.sender = sender;
            m_queues->queuedBytes += length;
            return;
        }
        receive = m_queues->receives.front();
        m_queues->receives.pop_front();
    }
    const std::size_t n = std::min(receive.buffer.size, length);
    if (n > 0)
        std::memcpy(receive.buffer.data, buffer.data + offset, n);
    *receive.sender = sender;
    boost::asio::post(m_service, boost::bind(receive.completion, error, n));
}

std::uint64_t DatagramReceiveBuffer::GetDroppedCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_queues->dropped;
}

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
