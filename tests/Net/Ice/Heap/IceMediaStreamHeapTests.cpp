#include "Net/Ice/IceMediaStream.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/FakeIceTransportManager.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceTestContext.h"
#include "Support/LiveHeapCounter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;

// Feeds the stream count remote candidates, in edge-frame-sized batches, and
// incoming checks from count unknown addresses, all of them new.
void Flood(IceMediaStream& stream, const IIceLocalCandidatePtr& local, int first, int count)
{
    for (int start = first; start < first + count; start += 2000)
    {
        std::vector<IIceCandidatePtr> candidates;
        for (int n = start; n < start + 2000 && n < first + count; ++n)
        {
            const std::string address = "10." + std::to_string(2 + n / 62500) + "." +
                                        std::to_string((n / 250) % 250) + "." + std::to_string(n % 250 + 1);
            candidates.push_back(RemoteUdp(address.c_str(), 6000, 1000));
            stream.OnIncomingCheck(Stun::StunTransportId(Stun::StunEndPoint(Stun::StunProtocolType::Udp,
                                                                            local->GetEndPoint(), local->GetPort()),
                                                         Stun::StunEndPoint(Stun::StunProtocolType::Udp,
                                                                            Address(address.c_str()), 7000)),
                                   local, 5, false);
        }
        stream.AddRemoteCandidates(candidates);
    }
}

// A peer may signal any number of candidates (a 64 KiB edge frame holds about
// 2,000) and send checks from any number of addresses: what the stream keeps stops
// growing at its limits.
TEST(IceMediaStreamHeap, RegressionTenThousandRemoteCandidatesLeaveTheHeapFlat)
{
    IceTestContext ice;
    ice.context->TransportManager = boost::make_shared<FakeIceTransportManager>();
    const auto manager = boost::make_shared<FakeIceCandidateManager>();
    const auto stream = boost::make_shared<IceMediaStream>(1, 1, IceAgentRole::Controlled,
                                                           boost::make_shared<IceFoundationManager>(), ice.context,
                                                           ice.context->LogPrefix);
    const IIceLocalCandidatePtr local = UdpHost("10.1.0.1", 5000, 100, manager);
    stream->AddLocalCandidates({local, UdpHost("10.1.0.2", 5000, 90, manager)});
    stream->StartChecks();
    Flood(*stream, local, 0, 1000);
    const std::int64_t afterThousand = Tavrin::Testing::LiveHeapBytes().load();
    Flood(*stream, local, 1000, 9000);
    const std::int64_t afterTenThousand = Tavrin::Testing::LiveHeapBytes().load();
    EXPECT_EQ(stream->GetRemoteCandidates().size(), IceMediaStream::MaxRemoteCandidates);
    EXPECT_LE(stream->GetPairTableSize(), 200u);
    // Allocator slack only: nothing kept per candidate.
    EXPECT_LT(afterTenThousand - afterThousand, 4096) << afterThousand << " then " << afterTenThousand;
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
