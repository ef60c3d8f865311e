/*
 * Turns payloads arriving in any order into an in-order stream and describes the gaps to the peer.
 * Each accepted payload is written to the buffer, merged with the stored ranges it touches, and
 * then either committed or kept as a separate range. The block list is handed to the packet sender
 * before the data-received event is raised, so a packet sent from a handler already carries the
 * current blocks.
 */
#include "Net/ReliableDatagram/TcpDataReceiver.h"

#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpPacketSender.h"
#include "Net/ReliableDatagram/ITcpReceiveBuffer.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

TcpDataReceiver::TcpDataReceiver(ITcpEventMediator& mediator, ITcpReceiveWindow& window, ITcpReceiveBuffer& buffer,
                                 ITcpPacketSender& packetSender)
    : m_mediator(mediator), m_window(window), m_buffer(buffer), m_packetSender(packetSender)
{
    m_blocks.reserve(ErsatzTcpPacketHeader::MaximumBlockCount);
}

void TcpDataReceiver::OnDataImpl(std::uint64_t sequenceNumber, const Utility::ConstBufferDescriptor& payload,
                                 std::size_t offset, std::size_t length, bool fin)
{
    const std::uint64_t end = sequenceNumber + length;
    // Payloads starting at or past the advertised edge have no room, and those ending at or below
    // next expected bring nothing new; an empty one at next expected is dropped here too.
    if (sequenceNumber >= m_window.GetLastAdvertisedRightEdge() || end <= m_window.GetNextExpected())
        return;

    m_buffer.Write(SequenceNumberRange(sequenceNumber, end), payload, offset);
    if (fin && !m_window.IsFinReceived())
        m_window.SetFinReceived(end);

    SequenceNumberRange merged(sequenceNumber, end);
    // Keyed by end, the map gives the first range ending at or after the payload's start, so
    // touching ranges merge as well. With [100,200) and [300,400) stored, [200,300) absorbs both
    // and becomes [100,400).
    for (RangeMap::iterator it = m_ranges.lower_bound(sequenceNumber);
         it != m_ranges.end() && it->second <= merged.end;)
    {
        merged.begin = std::min(merged.begin, it->second);
        merged.end = std::max(merged.end, it->first);
        it = m_ranges.erase(it);
    }

    // Blocks swallowed by the merged range would repeat it or report data about to be committed.
    m_blocks.erase(std::remove_if(m_blocks.begin(), m_blocks.end(),
                                  [&merged](const SequenceNumberRange& block) {
                                      return block.begin >= merged.begin && block.end <= merged.end;
                                  }),
                   m_blocks.end());

    const std::uint64_t oldNextExpected = m_window.GetNextExpected();
    if (merged.begin == oldNextExpected)
    {
        m_buffer.CommitInOrder(SequenceNumberRange(oldNextExpected, merged.end));
    }
    else
    {
        // Out of order: the peer learns of the hole from the very next packet.
        m_packetSender.RequestAcknowledgement();
        m_ranges.emplace(merged.end, merged.begin);
        // The block changed longest ago makes room; its range stays in m_ranges and can still
        // merge later.
        if (m_blocks.size() == ErsatzTcpPacketHeader::MaximumBlockCount)
            m_blocks.pop_back();
        m_blocks.insert(m_blocks.begin(), merged);
    }
    m_packetSender.SetSelectiveAcknowledgements(m_blocks);

    const std::uint64_t newNextExpected = m_window.GetNextExpected();
    if (newNextExpected > oldNextExpected)
        m_mediator.RaiseDataReceived(SequenceNumberRange(oldNextExpected, newNextExpected));
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
