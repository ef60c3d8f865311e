#pragma once

#include "Net/ReliableDatagram/ITcpDataSender.h"

#include <boost/optional/optional.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpPacketSender;
class ITcpSendBuffer;
class ITcpSendScoreboard;
class ITcpSendWindow;

// Congestion control and loss recovery after RFC 5681 and RFC 6675: the initial
// window by MSS, slow start counting at most one MSS per acknowledgement, congestion
// avoidance by byte counting, three duplicate acknowledgements (or a lost oldest
// byte) entering selective recovery with the threshold and window set from the
// pipe, and after a time-out a go-back recovery whose pipe counts only what was sent
// again since then, so that it grows as slow start does. The recovery ends when the
// cumulative acknowledgement reaches the next to send of its start (the
// recovery-finished event); each start raises the congestion event (0 for loss seen
// in acknowledgements, 1 for a time-out, 2 for repeated time-outs). An
// acknowledgement beyond next to send (the peer took a window probe's byte) moves
// next to send up with it.
class TcpDataSender : public ITcpDataSender
{
public:
    TcpDataSender(ITcpEventMediator& mediator, ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer,
                  ITcpPacketSender& packetSender, std::unique_ptr<ITcpSendScoreboard> scoreboard,
                  std::uint32_t duplicateThreshold);
    ~TcpDataSender() override;

    std::uint64_t GetCongestionWindow() const { return m_congestionWindow; }
    std::uint64_t GetSlowStartThreshold() const { return m_slowStartThreshold; }
    std::uint64_t GetMaximumSegmentSize() const { return m_mss; }
    bool IsInRecovery() const { return static_cast<bool>(m_recoveryPoint); }
    bool IsInTimeoutRecovery() const { return static_cast<bool>(m_timeoutRecoveryPoint); }
    const ITcpSendScoreboard& GetScoreboard() const { return *m_scoreboard; }

private:
    enum class Mode
    {
        Normal,
        Piggyback
    };

    void SetMaximumSegmentSizeImpl(std::uint64_t mss) override;
    void SendDataImpl() override;
    void SendWindowProbeImpl() override;
    void SendDataOrAcknowledgementImpl() override;
    void OnAcknowledgementImpl(std::uint64_t acknowledgement,
                               const std::vector<SequenceNumberRange>& sackBlocks) override;
    void OnRetransmissionTimeoutImpl(std::uint64_t sequenceNumber, bool repeated) override;

    // How much may go at sequenceNumber with pipe bytes in flight.
    std::uint64_t SegmentLength(std::uint64_t sequenceNumber, std::uint64_t pipe, Mode mode) const;
    std::uint64_t GetPipe(std::uint64_t highRetransmitted) const;
    bool Send(Mode mode);
    bool NormalSend(Mode mode);
    bool RecoverySend();
    bool SelectiveRecoverySend();
    bool TimeoutRecoverySend();
    void Transmit(const SequenceNumberRange& range);
    void EndRecovery();

    ITcpEventMediator& m_mediator;
    ITcpSendWindow& m_sendWindow;
    ITcpSendBuffer& m_sendBuffer;
    ITcpPacketSender& m_packetSender;
    const std::unique_ptr<ITcpSendScoreboard> m_scoreboard;
    const std::uint32_t m_duplicateThreshold;
    std::uint64_t m_congestionWindow;
    std::uint64_t m_slowStartThreshold;
    std::uint64_t m_acknowledgedBytes;
    std::uint64_t m_mss;
    std::uint32_t m_duplicateCount;
    boost::optional<std::uint64_t> m_recoveryPoint;
    boost::optional<std::uint64_t> m_highestRetransmitted;
    boost::optional<std::uint64_t> m_rescuePoint;
    boost::optional<std::uint64_t> m_timeoutRecoveryPoint;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
