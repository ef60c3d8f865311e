#pragma once

// A segment-size discoverer that probes nothing: its size is what the test sets, and
// it records what the stream tells it.

#include "Net/ReliableDatagram/ITcpMaximumSegmentSizeDiscoverer.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeTcpMaximumSegmentSizeDiscoverer : public Net::ErsatzTcp::ITcpMaximumSegmentSizeDiscoverer
{
public:
    std::uint64_t size = 456;
    std::uint64_t largest = 1416;
    std::vector<std::uint32_t> congestions;
    int recoveriesFinished = 0;

private:
    std::uint64_t GetMaximumSegmentSizeImpl() const override { return size; }
    std::uint64_t GetLargestSegmentSizeImpl() const override { return largest; }
    void OnPingSentImpl(const Net::ErsatzTcp::ErsatzTcpPacket&) override {}
    void OnPongReceivedImpl(const Net::ErsatzTcp::ErsatzTcpPacket&) override {}
    void OnTimestampEchoedImpl(const Chrono::steady_clock::time_point&) override {}
    void OnCongestionImpl(std::uint32_t kind) override { congestions.push_back(kind); }
    void OnRecoveryFinishedImpl() override { ++recoveriesFinished; }
    void StopImpl() override {}
};

} // namespace Testing
} // namespace Tavrin
