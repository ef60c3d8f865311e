/*
 * Keeps what it is told in public fields, so a test can check the calls after driving the real
 * code through the interface. Sending a range, a probe or a pure acknowledgement clears
 * acknowledgementRequested and RequestAcknowledgement sets it, so the flag tells whether an
 * acknowledgement is still owed. The counters and the lists of ranges and probes add up over the
 * whole test, while the selective acknowledgements and the timestamp echo keep just the last value
 * set.
 */
#pragma once

// A packet sender that sends nothing: it records what the parts of a stream tell it
// (the selective acknowledgements to send, acknowledgement requests, each send call)
// and answers its questions from fields the test sets.

#include "Net/ReliableDatagram/ITcpPacketSender.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeTcpPacketSender : public Net::ErsatzTcp::ITcpPacketSender
{
public:
    typedef Net::ErsatzTcp::SequenceNumberRange SequenceNumberRange;

    std::uint64_t GetNextToSend() const override { return nextToSend; }
    bool IsPeerInitialSequenceNumberKnown() const override { return peerInitialSequenceNumberKnown; }
    std::uint64_t GetReceiveNext() const override { return receiveNext; }
    std::uint64_t GetAdvertisedWindowEnd() const override { return advertisedWindowEnd; }
    void Stop() override { stopped = true; }

    std::uint64_t nextToSend = 0;
    bool peerInitialSequenceNumberKnown = false;
    std::uint64_t receiveNext = 0;
    std::uint64_t advertisedWindowEnd = 0;

    // Replaced whole by each call, so a test can put a marker value here and see from its survival
    // that no new list was set.
    std::vector<SequenceNumberRange> selectiveAcknowledgements;
    std::uint32_t timestampEcho = 0;
    bool acknowledgementRequested = false;
    // Counts repeated requests too and is not lowered by a send, unlike the flag above.
    int acknowledgementRequests = 0;
    std::vector<SequenceNumberRange> rangesSent;
    std::vector<SequenceNumberRange> probesSent;
    int acknowledgementsSent = 0;
    int resetsSent = 0;
    int pingsSent = 0;
    int pongsSent = 0;
    bool stopped = false;

private:
    void SetSelectiveAcknowledgementsImpl(const std::vector<SequenceNumberRange>& ranges) override
    {
        selectiveAcknowledgements = ranges;
    }
    void SetTimestampEchoImpl(std::uint32_t echo) override { timestampEcho = echo; }
    void SendRangeImpl(const SequenceNumberRange& range) override
    {
        rangesSent.push_back(range);
        // A packet with data carries the acknowledgement as well, so a pending request is met by
        // it.
        acknowledgementRequested = false;
    }
    void SendProbeImpl(const SequenceNumberRange& range) override
    {
        probesSent.push_back(range);
        acknowledgementRequested = false;
    }
    bool IsAcknowledgementRequestedImpl() const override { return acknowledgementRequested; }
    void RequestAcknowledgementImpl() override
    {
        acknowledgementRequested = true;
        ++acknowledgementRequests;
    }
    void SendAcknowledgementImpl() override
    {
        ++acknowledgementsSent;
        acknowledgementRequested = false;
    }
    // Resets, pings and pongs are just counted; they leave a pending acknowledgement request
    // standing.
    void SendResetImpl(std::uint64_t, std::uint64_t) override { ++resetsSent; }
    void SendPingImpl(const Utility::ConstBufferDescriptor&, std::uint64_t, std::uint64_t, std::uint64_t) override
    {
        ++pingsSent;
    }
    void SendPongImpl(const Net::ErsatzTcp::ErsatzTcpPacket&) override { ++pongsSent; }
};

} // namespace Testing
} // namespace Tavrin
