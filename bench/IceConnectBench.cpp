// Time to connected of two ICE agents, each in a network namespace of its own, the two
// joined by the link emulator (tools/netemu) at 0 ms and at 50 ms RTT: from the launch
// of both agents (each calls its Start at once) to both reporting connected, and the
// part of it from the hand-over of the candidates (the start of the checks). Each
// agent is a program of its own that speaks the JSON lines of tests/Support/IcePeers/;
// the bench relays the signalling between them as fast as it can.
//
//  - two of ours (tests/Support/IceAgentPeer), against the reference, a libnice pair
//    with regular nomination (NiceIcePeer) between the same namespaces, measured in the
//    same run; goal: ratio <= 1.0 (ours / libnice) at both RTTs;
//  - printed beside them: an aioice pair and libnice's aggressive nomination;
//  - two of ours in this process, in one namespace of its own: the UDP sockets and the
//    heap that one agent still holds after the release 3 s after completion; goals:
//    1 socket, <= 512 KiB.
//
// Needs root (namespaces) and /dev/net/tun; run pinned:
//   taskset -c 6-7 build/release/bench/IceConnectBench

#include "Support/LiveHeapCounter.h"

#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Ice/IcePeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Net/ReliableDatagram/EmulatedLink.h"
#include "Support/IOServiceRunner.h"
#include "Support/OutsidePrograms.h"
#include "Support/RunCollector.h"

#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Tavrin::Testing::EmulatedLink;
using Tavrin::Testing::IcePeerKind;
using Tavrin::Testing::IcePeerProcess;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<std::string> LinkArguments(int roundTripMs)
{
    // Each direction gets half of the round trip: 50 gives "25" both ways. The division is of
    // integers, so an odd value loses a millisecond: 25 gives 12 + 12 = 24.
    const std::string oneWay = std::to_string(roundTripMs / 2);
    return {"--delay-ab", oneWay, "--delay-ba", oneWay, "--duration", "900", "--seed", "5"};
}

// One pair of the same kind, A controlling, B controlled: launch to both connected,
// and the checks' part of it.
struct PairTimes
{
    // Both times are in seconds and end at the same moment; checks is the tail of connected, not
    // an addition to it.
    double connected = 0;
    double checks = 0;
    // Starts false, so a round that throws before ConnectPair returns is counted as failed.
    bool ok = false;
};

PairTimes ConnectPair(const EmulatedLink& link, IcePeerKind kind)
{
    PairTimes times;
    // Read before the processes are created, so their start-up and gathering are part of the
    // connected time for each kind of peer.
    const Clock::time_point launched = Clock::now();
    IcePeerProcess a(link.a, "A", Tavrin::Testing::IcePeerCommand(kind, EmulatedLink::AddressA, true));
    IcePeerProcess b(link.b, "B", Tavrin::Testing::IcePeerCommand(kind, EmulatedLink::AddressB, false));
    // Both sides must have finished gathering before anything is relayed, because the loop below
    // takes the candidates collected so far and does not come back for later ones.
    a.WaitFor("gathering-done");
    b.WaitFor("gathering-done");
    for (IcePeerProcess* from : {&a, &b})
    {
        // Each pass forwards one side's credentials first, then its candidates, to the other side:
        // A's to B, then B's to A.
        IcePeerProcess& to = from == &a ? b : a;
        to.Send(from->WaitFor("credentials"));
        for (const Json::Value& candidate : from->All("candidate"))
            to.Send(candidate);
    }
    Json::Value done;
    done["type"] = "candidates-done";
    // The checks' clock starts after credentials and candidates are relayed and just before either
    // side is told that the list is complete.
    const Clock::time_point checked = Clock::now();
    a.Send(done);
    b.Send(done);
    const std::string aState = a.WaitFor("state")["state"].asString();
    const std::string bState = b.WaitFor("state")["state"].asString();
    // The two waits run one after the other, so this moment is that of the slower agent. With
    // launch at 0, hand-over at 0.20 s, A connected at 0.31 s and B at 0.30 s, connected is 0.31
    // and checks 0.11.
    const Clock::time_point connected = Clock::now();
    // A state other than "connected" on either side marks the round as failed, though its times
    // are still filled in.
    times.ok = aState == "connected" && bState == "connected";
    times.connected = Seconds(connected - launched);
    times.checks = Seconds(connected - checked);
    return times;
}

void PairConnect(benchmark::State& state, IcePeerKind kind, int roundTripMs)
{
    // One link serves all rounds of a benchmark and is set up outside the measured time; only the
    // two agent processes are new in each round.
    EmulatedLink link(TAVRIN_NETEMU, LinkArguments(roundTripMs), 1500);
    if (!link.a.Available() || !link.b.Available() || !link.ready)
    {
        state.SkipWithError("network namespaces and /dev/net/tun need root");
        return;
    }
    double checks = 0;
    double worst = 0;
    int failed = 0;
    for (auto _ : state)
    {
        // Declared inside the loop so that no round inherits the times or the ok flag of the one
        // before. An exception is printed and counted, and the remaining rounds still run.
        PairTimes times;
        try
        {
            times = ConnectPair(link, kind);
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "%s: %s\n", Tavrin::Testing::IcePeerName(kind), error.what());
        }
        if (!times.ok)
            ++failed;
        // Manual time replaces the loop's own clock, which would also count the teardown of the
        // two processes when ConnectPair returns.
        state.SetIterationTime(times.connected);
        checks += times.checks;
        worst = std::max(worst, times.connected);
    }
    // Counters are reported as set, so the sum is turned into a mean here: checks adding up to
    // 0.88 s over 8 rounds give 0.11.
    state.counters["checks_s"] = checks / static_cast<double>(state.iterations());
    state.counters["worst_s"] = worst;
    state.counters["failed"] = failed;
}

const int Rounds = 8;

// The capture name forms the start of the result's name, "PairConnect/OursRtt0/...", by which
// PrintConnect finds it. Renaming a capture means changing the prefixes there too.
BENCHMARK_CAPTURE(PairConnect, OursRtt0, IcePeerKind::Ours, 0)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, LibniceRegularRtt0, IcePeerKind::LibniceRegular, 0)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, LibniceAggressiveRtt0, IcePeerKind::LibniceAggressive, 0)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, AioiceRtt0, IcePeerKind::Aioice, 0)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, OursRtt50, IcePeerKind::Ours, 50)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, LibniceRegularRtt50, IcePeerKind::LibniceRegular, 50)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, LibniceAggressiveRtt50, IcePeerKind::LibniceAggressive, 50)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairConnect, AioiceRtt50, IcePeerKind::Aioice, 50)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

// The owner's side of one of the in-process agents: the candidates and the connection.
class Owner : public Tavrin::Net::Ice::IIceAgentHandler
{
public:
    // Appends, because the candidates may come in more than one call. The lock and the
    // notification pair with Wait, which runs on the benchmark's thread.
    void OnLocalCandidates(std::int32_t, const std::vector<Tavrin::Net::Ice::IIceCandidatePtr>& list) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        candidates.insert(candidates.end(), list.begin(), list.end());
        m_changed.notify_all();
    }
    // Nothing to do: the benchmark waits for the expected number of candidates instead of this
    // signal.
    void OnLocalCandidatesComplete(std::int32_t) override {}
    void OnConnected(std::int32_t, const Tavrin::Net::Ice::IIceCandidatePtr&,
                     const Tavrin::Net::Ice::IIceCandidatePtr&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connected = true;
        m_changed.notify_all();
    }
    // Wakes the waiter as well, so that a failed agent ends the wait at once rather than after the
    // full timeout.
    void OnFailed(std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failed = true;
        m_changed.notify_all();
    }
    // The condition is evaluated with m_mutex held, so it may read the public fields directly but
    // must not call Candidates, which would lock the same non-recursive mutex again. Returns false
    // if the condition is still false after 10 s.
    template <typename Condition>
    bool Wait(Condition condition)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
    // Returns a copy made under the lock, so the caller can pass the list on while callbacks may
    // still be adding to the original.
    std::vector<Tavrin::Net::Ice::IIceCandidatePtr> Candidates()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return candidates;
    }

    // Public for the conditions given to Wait; outside of those, reads go through Candidates.
    std::vector<Tavrin::Net::Ice::IIceCandidatePtr> candidates;
    bool connected = false;
    bool failed = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The UDP sockets of the process bound to that address.
int UdpSocketsOn(const boost::asio::ip::address& wanted)
{
    int count = 0;
    // Only the address is compared, so several sockets on different ports of one address each
    // count. Sockets for which no bound endpoint can be read are passed over.
    Tavrin::Net::Ice::Testing::ForEachUdpSocket([&](int, const sockaddr_storage& name) {
        boost::asio::ip::address address;
        std::uint16_t port = 0;
        if (Tavrin::Net::Ice::Testing::BoundEndPoint(name, address, port) && address == wanted)
            ++count;
    });
    return count;
}

// Two of our agents in one namespace whose veth holds their two addresses, three host
// addresses each; after completion and the release 3 s later, agent X's sockets, and
// the heap that goes when X is stopped and let go.
void AgentAfterRelease(benchmark::State& state)
{
    using namespace Tavrin::Net::Ice;
    Tavrin::Testing::NetworkNamespace space("ice-bench");
    if (!space.Available())
    {
        state.SkipWithError("network namespaces need root");
        return;
    }
    // Both ends of the veth pair are brought up below, since an end has no carrier while its peer
    // is down. Loopback is needed too: Linux routes traffic between two addresses of the same host
    // through it.
    space.Ip("link add va type veth peer name vb");
    for (const char* address : {"10.80.0.1/24", "10.80.0.2/24", "10.80.0.3/24", "10.80.0.4/24"})
        space.Ip(std::string("addr add ") + address + " dev va");
    // Without nodad the IPv6 addresses would stay tentative during duplicate address detection,
    // and binding to them straight away would fail.
    for (const char* address : {"fd00:80::1/64", "fd00:80::2/64"})
        space.Ip(std::string("addr add ") + address + " dev va nodad");
    for (const char* link : {"lo", "va", "vb"})
        space.Ip(std::string("link set ") + link + " up");
    const std::vector<std::string> xAddresses{"10.80.0.1", "10.80.0.3", "fd00:80::1"};
    const std::vector<std::string> yAddresses{"10.80.0.2", "10.80.0.4", "fd00:80::2"};
    // These are sums over the iterations, divided by their number at the end.
    double sockets = 0;
    double heap = 0;
    double peak = 0;
    double allSocketsBefore = 0;
    for (auto _ : state)
    {
        space.Inside([&]() -> bool {
            // Created inside the namespace because a Linux thread starts in the network namespace
            // of its creator. The inner block makes the agents and owners go away before the
            // runner they depend on.
            Tavrin::Testing::IOServiceRunner runner(2);
            {
                // Each agent is given a fixed list of its own addresses. Both sets sit on the same
                // interface, so listing the real interfaces would offer each agent the other's
                // addresses as well.
                auto make = [&](IceAgentRole role, const std::vector<std::string>& addresses,
                                const boost::shared_ptr<Owner>& owner) {
                    std::vector<IceLocalAddress> records;
                    for (const std::string& address : addresses)
                        records.push_back(Testing::MakeLocalAddress(address));
                    return IceAgent::Create(runner.Service(), role, IceCandidatePriorityTypePreferences::CreateForMode(0),
                                            boost::make_shared<IceBaseAddressPreferences>(),
                                            {boost::make_shared<IceCandidateGathererUdpHost>()}, owner,
                                            boost::make_shared<Testing::FixedInterfaceManager>(records));
                };
                // Read after the runner exists and before the owners and agents do, so the pair's
                // figure leaves out the runner's memory.
                const std::int64_t before = Tavrin::Testing::LiveHeap();
                const auto xOwner = boost::make_shared<Owner>();
                const auto yOwner = boost::make_shared<Owner>();
                IceAgentPtr x = make(IceAgentRole::Controlling, xAddresses, xOwner);
                IceAgentPtr y = make(IceAgentRole::Controlled, yAddresses, yOwner);
                // The braced list holds copies of the two pointers only until the loop ends, so
                // the reset of x further down does release this function's last reference to the
                // agent.
                for (const IceAgentPtr& agent : {x, y})
                {
                    agent->AddMediaStream(1, 1);
                    agent->Start();
                }
                x->SetRemoteCredentials(y->GetLocalUserName(), y->GetLocalPassword());
                y->SetRemoteCredentials(x->GetLocalUserName(), x->GetLocalPassword());
                // Each address should yield one host candidate, three per agent. A timeout is not
                // acted on here; the wait for the connection decides whether the iteration counts.
                xOwner->Wait([&] { return xOwner->candidates.size() == xAddresses.size(); });
                yOwner->Wait([&] { return yOwner->candidates.size() == yAddresses.size(); });
                int xSocketsBefore = 0;
                for (const std::string& address : xAddresses)
                    xSocketsBefore += UdpSocketsOn(boost::asio::ip::make_address(address));
                allSocketsBefore += xSocketsBefore;
                x->AddRemoteCandidates(1, yOwner->Candidates());
                y->AddRemoteCandidates(1, xOwner->Candidates());
                for (const IceAgentPtr& agent : {x, y})
                {
                    agent->SetRemoteCandidatesComplete(1);
                    agent->StartChecks();
                }
                // X is waited for first, and Y only if X connected. Testing for failed too ends a
                // wait early, and the connected test after it tells the two outcomes apart.
                if (!xOwner->Wait([&] { return xOwner->connected || xOwner->failed; }) || !xOwner->connected ||
                    !yOwner->Wait([&] { return yOwner->connected || yOwner->failed; }) || !yOwner->connected)
                {
                    state.SkipWithError("the agents did not connect");
                    x->Stop();
                    y->Stop();
                    return false;
                }
                // The release is due 3 s after completion; the extra half second leaves room for
                // it to take place before sockets and heap are read.
                std::this_thread::sleep_for(std::chrono::milliseconds(3500));
                int xSockets = 0;
                for (const std::string& address : xAddresses)
                    xSockets += UdpSocketsOn(boost::asio::ip::make_address(address));
                sockets += xSockets;
                // Read while both agents are alive, then again once X is gone, so the difference
                // is what X alone kept. Objects that the owners or Y still refer to, such as
                // shared candidates, are in both readings and cancel out.
                const std::int64_t held = Tavrin::Testing::LiveHeap();
                x->Stop();
                x.reset();
                // Gives work still queued on the runner's threads time to finish and drop its
                // references to the agent.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const std::int64_t without = Tavrin::Testing::LiveHeap();
                heap += static_cast<double>(held - without);
                // This is the level after the release, for both agents and their owners, not a
                // maximum over time. With 1000 KiB before, 1700 held and 1400 without X, the pair
                // has 700 and X 300.
                peak += static_cast<double>(held - before);
                // Stopped only after the second reading, so that memory Y gives back is not
                // credited to X.
                y->Stop();
            }
            return true;
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sockets"] = sockets / n;
    state.counters["sockets_before_checks"] = allSocketsBefore / n;
    state.counters["heap_bytes"] = heap / n;
    state.counters["pair_heap_bytes"] = peak / n;
}

// Wall-clock time is used because an iteration mostly sleeps and waits, which CPU time would
// hardly show.
BENCHMARK(AgentAfterRelease)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void PrintConnect(const Tavrin::Bench::RunCollector& runs, int roundTripMs)
{
    // The closing slash ends the number in the prefix: without it, a lookup for 5 ms would also
    // match names with Rtt50.
    const std::string rtt = "Rtt" + std::to_string(roundTripMs) + "/";
    const auto* ours = runs.FindPrefix("PairConnect/Ours" + rtt);
    const auto* regular = runs.FindPrefix("PairConnect/LibniceRegular" + rtt);
    // The line is a comparison, so nothing is printed if either side did not run, for instance
    // when a filter selected only some benchmarks.
    if (!ours || !regular)
        return;
    // Nanoseconds become milliseconds: 120000000 gives 120.0. Against 150.0 for libnice the
    // printed ratio is 0.800.
    const double oursMs = ours->nanosecondsPerIteration / 1e6;
    const double regularMs = regular->nanosecondsPerIteration / 1e6;
    std::printf("time to connected at %d ms RTT: ours %.1f ms (checks %.1f ms, failed %.0f); / libnice regular "
                "nomination %.1f ms (checks %.1f ms, failed %.0f) = %.3f (goal <= 1.0); checks alone %.3f",
                roundTripMs, oursMs, ours->Counter("checks_s") * 1e3, ours->Counter("failed"), regularMs,
                regular->Counter("checks_s") * 1e3, regular->Counter("failed"), oursMs / regularMs,
                ours->Counter("checks_s") / regular->Counter("checks_s"));
    // These two are optional additions to the same line, each left out when it has no result.
    for (const char* other : {"LibniceAggressive", "Aioice"})
        if (const auto* pair = runs.FindPrefix(std::string("PairConnect/") + other + rtt))
            std::printf("; %s pair %.1f ms (checks %.1f ms, failed %.0f)", other, pair->nanosecondsPerIteration / 1e6,
                        pair->Counter("checks_s") * 1e3, pair->Counter("failed"));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    Tavrin::Bench::RunCollector runs;
    return Tavrin::Bench::RunAndReport(argc, argv, runs, [&] {
        PrintConnect(runs, 0);
        PrintConnect(runs, 50);
        // The socket counts are means over the iterations and are printed without decimals, so 1
        // and 2 sockets average 1.5 and show as 2. Heap is converted from bytes: 262144 prints as
        // 256.0 KiB.
        if (const auto* after = runs.FindPrefix("AgentAfterRelease"))
            std::printf("one agent 3 s after completion: %.0f UDP sockets of %.0f (goal 1), heap %.1f KiB (goal <= "
                        "512; the pair held %.1f KiB)\n",
                        after->Counter("sockets"), after->Counter("sockets_before_checks"),
                        after->Counter("heap_bytes") / 1024, after->Counter("pair_heap_bytes") / 1024);
    });
}
