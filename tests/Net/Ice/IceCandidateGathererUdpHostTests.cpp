// UDP host and Teredo gathering over real sockets on loopback addresses given
// through the interface seam: which sockets and candidates a gathering makes, in
// what order, with DF set, and what Stop and finished streams hold back.

#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpTeredo.h"
#include "Net/Ice/IceGathererTestBench.h"

#include "Support/IOServiceRunner.h"
#include "Support/ProcessLogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

struct GatheringCase
{
    const char* name;
    std::vector<std::string> addresses;
    std::int32_t componentCount;
    // address index and component of each candidate, in batch order
    std::vector<std::pair<std::size_t, std::int32_t>> expected;
};

class IceCandidateGathererUdpHostTable : public ::testing::TestWithParam<GatheringCase>
{
};

TEST_P(IceCandidateGathererUdpHostTable, MakesOneDfSocketAndCandidatePerComponentAndAddressInOrder)
{
    const GatheringCase& row = GetParam();
    std::vector<IceLocalAddress> records;
    for (const std::string& text : row.addresses)
        records.push_back(MakeLocalAddress(text));
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), records);
        const auto gatherer = boost::make_shared<IceCandidateGathererUdpHost>();
        gatherer->StartGathering(bench.context, 1, row.componentCount);
        const std::vector<IIceLocalCandidatePtr> batch = bench.WaitBatch(1);
        ASSERT_EQ(row.expected.size(), batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            const IIceLocalCandidatePtr& candidate = batch[i];
            const Stun::StunAddress address = records[row.expected[i].first].address;
            EXPECT_EQ(1, candidate->GetStreamId()) << i;
            EXPECT_EQ(row.expected[i].second, candidate->GetComponentId()) << i;
            EXPECT_EQ(address, candidate->GetEndPoint()) << i;
            EXPECT_EQ(IceCandidateType::Host, candidate->GetType()) << i;
            EXPECT_EQ(Stun::StunProtocolType::Udp, candidate->GetTransport()) << i;
            EXPECT_NE(0, candidate->GetPort()) << i;
            EXPECT_EQ(bench.context->PriorityCalculator->ComputeUdpPriority(
                          static_cast<std::uint32_t>(row.expected[i].second), IceCandidateType::Host, address),
                      candidate->GetPriority())
                << i;
            const Stun::StunEndPoint local(Stun::StunProtocolType::Udp, address, candidate->GetPort());
            EXPECT_EQ(candidate, bench.context->TransportManager->GetLocalCandidate(
                                     Stun::StunTransportId(local, Stun::StunEndPoint(Stun::StunProtocolType::Udp,
                                                                                     address, 9))))
                << i;
            const int probe = address.IsIPv6() ? IPV6_PMTUDISC_PROBE : IP_PMTUDISC_PROBE;
            EXPECT_EQ(probe, MtuDiscoverModeOfSocketOnPort(candidate->GetPort(), address.IsIPv6())) << i;
        }
        // Candidates on one base address share its foundation.
        for (std::size_t i = 0; i < batch.size(); ++i)
            for (std::size_t j = 0; j < batch.size(); ++j)
                EXPECT_EQ(row.expected[i].first == row.expected[j].first,
                          batch[i]->GetFoundation() == batch[j]->GetFoundation())
                    << i << " " << j;
        EXPECT_FALSE(gatherer->IsGathering());
    }
    runner.Join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererUdpHostTable,
    ::testing::Values(GatheringCase{"NoComponent", {"127.0.0.1"}, 0, {}},
                      GatheringCase{"NoAddress", {}, 2, {}},
                      GatheringCase{"TwoAddressesTwoComponents",
                                    {"127.0.0.1", "::1"},
                                    2,
                                    {{0, 1}, {0, 2}, {1, 1}, {1, 2}}}),
    [](const ::testing::TestParamInfo<GatheringCase>& info) { return std::string(info.param.name); });

TEST(IceCandidateGathererUdpHost, SkipsRecordsOfTunnelInterfaces)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1", IceCandidateType::Tunneled),
                                                   MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererUdpHost>();
        gatherer->StartGathering(bench.context, 1, 1);
        EXPECT_EQ(1u, bench.WaitBatch(1).size());
    }
    runner.Join();
}

TEST(IceCandidateGathererUdpHost, WorkQueuedBeforeStopOrAFinishedStreamDeliversNothing)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    // Counted from here: the first use of the capture in a process also writes what
    // earlier tests logged before it.
    const std::string startedLine = "D [IceCandidateGathererUdpHost] Candidate gathering started";
    const std::string stoppedLine = "D [IceCandidateGathererUdpHost] Candidate gathering stopped";
    const std::size_t startedBefore = log.Count(startedLine);
    const std::size_t stoppedBefore = log.Count(stoppedLine);
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererUdpHost>();
        // Finished stream 1: its later gatherings deliver nothing, stream 2's do.
        gatherer->OnStreamStopped(bench.context, 1);
        // The service's one thread waits until both have started: back to back, the
        // first gathering cannot begin in between.
        std::promise<void> started;
        std::shared_future<void> bothStarted = started.get_future().share();
        runner.Service().post([bothStarted] { bothStarted.wait(); });
        gatherer->StartGathering(bench.context, 1, 1);
        gatherer->StartGathering(bench.context, 2, 1);
        started.set_value();
        const std::vector<IIceLocalCandidatePtr> batch = bench.WaitBatch(1);
        ASSERT_EQ(1u, batch.size());
        EXPECT_EQ(2, batch[0]->GetStreamId());
        // One started line for back-to-back starts, one stopped line when the last begins.
        EXPECT_EQ(1u, log.Count(startedLine) - startedBefore);
        EXPECT_EQ(1u, log.Count(stoppedLine) - stoppedBefore);

        gatherer->Stop();
        EXPECT_FALSE(gatherer->IsGathering());
        gatherer->StartGathering(bench.context, 3, 1);
        EXPECT_FALSE(gatherer->IsGathering());
        // The service has one thread: once this runs, the gathering queued before it has.
        std::promise<void> drained;
        runner.Service().post([&drained] { drained.set_value(); });
        ASSERT_EQ(std::future_status::ready, drained.get_future().wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(1u, bench.BatchCount());
        EXPECT_EQ(2u, log.Count(startedLine) - startedBefore);
        EXPECT_EQ(2u, log.Count(stoppedLine) - stoppedBefore);
    }
    runner.Join();
}

TEST(IceCandidateGathererUdpTeredo, IsTeredoAddressTakesExactlyThePrefix)
{
    const struct
    {
        const char* address;
        bool teredo;
    } rows[] = {{"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},
                {"2001::1", true},
                {"2001:db8::1", false},
                {"2001:1::1", false},
                {"2002::1", false},
                {"::ffff:32.1.0.0", false},
                {"32.1.0.0", false}};
    for (const auto& row : rows)
        EXPECT_EQ(row.teredo, IsTeredoAddress(Stun::StunAddress(boost::asio::ip::make_address(row.address))))
            << row.address;
}

TEST(IceCandidateGathererUdpTeredo, TakesOnlyTeredoAddressesOfAnyInterface)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        // An ordinary address: nothing for the Teredo gatherer (the Teredo address
        // itself is gathered in its own network namespace).
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("::1"), MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererUdpTeredo>();
        gatherer->StartGathering(bench.context, 1, 1);
        EXPECT_TRUE(bench.WaitBatch(1).empty());
    }
    runner.Join();
}

} // namespace
