#pragma once

#include "IO/RingByteBuffer.h"
#include "Net/ReliableDatagram/ITcpReceiveBuffer.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpReceiveWindow;

// The receive buffer over a byte ring of exactly the window's buffer size, allocated
// and zero-filled at once: ring offset 0 is the byte at the read point. The window's
// next expected and read point follow every commit and read.
class TcpReceiveBuffer : public ITcpReceiveBuffer
{
public:
    explicit TcpReceiveBuffer(ITcpReceiveWindow& window);

private:
    bool IsSynReceivedImpl() const override;
    std::size_t GetCapacityImpl() const override;
    SequenceNumberRange GetBufferRangeImpl() const override;
    SequenceNumberRange GetReadableRangeImpl() const override;
    void WriteImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                   std::size_t offset) override;
    void CommitInOrderImpl(const SequenceNumberRange& range) override;
    void ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                  std::size_t offset) override;

    ITcpReceiveWindow& m_window;
    IO::RingByteBuffer m_ring;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
