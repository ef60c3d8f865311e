#pragma once

#include "Net/ReliableDatagram/ITcpDataReceiver.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpPacketSender;
class ITcpReceiveBuffer;
class ITcpReceiveWindow;

// Places each payload in the receive buffer, keeps the ranges received above next
// expected (disjoint, merged as they come), and the selective acknowledgements that
// go out with every packet: at most three blocks, the most recently changed first.
// When next expected moves it raises the data-received event with the range that
// became in order; an out-of-order payload asks for an acknowledgement at once.
class TcpDataReceiver : public ITcpDataReceiver
{
public:
    TcpDataReceiver(ITcpEventMediator& mediator, ITcpReceiveWindow& window, ITcpReceiveBuffer& buffer,
                    ITcpPacketSender& packetSender);

private:
    typedef std::map<std::uint64_t, std::uint64_t> RangeMap; // end -> begin

    void OnDataImpl(std::uint64_t sequenceNumber, const Utility::ConstBufferDescriptor& payload, std::size_t offset,
                    std::size_t length, bool fin) override;

    ITcpEventMediator& m_mediator;
    ITcpReceiveWindow& m_window;
    ITcpReceiveBuffer& m_buffer;
    ITcpPacketSender& m_packetSender;
    RangeMap m_ranges;
    std::vector<SequenceNumberRange> m_blocks;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
