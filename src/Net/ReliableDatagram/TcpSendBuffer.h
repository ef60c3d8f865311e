#pragma once

#include "IO/RingByteBuffer.h"
#include "Net/ReliableDatagram/ITcpSendBuffer.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpSendWindow;

// The send buffer over a byte ring without a maximum, starting at one byte: ring
// offset 0 is always the oldest unacknowledged byte. The window's oldest
// unacknowledged and queued end follow every release and append.
class TcpSendBuffer : public ITcpSendBuffer
{
public:
    explicit TcpSendBuffer(ITcpSendWindow& window);

    // The ring's capacity, which grows by half (or to what an append needs) at a time.
    std::size_t GetCapacity() const { return m_ring.GetCapacity(); }

private:
    SequenceNumberRange GetBufferedRangeImpl() const override;
    void ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                  std::size_t offset) const override;
    void AppendImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                    std::size_t offset) override;
    void ReleaseImpl(const SequenceNumberRange& range) override;

    ITcpSendWindow& m_window;
    IO::RingByteBuffer m_ring;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
