// The endpoint's memory under an edge that floods it with requests while it has
// stopped reading what the endpoint sends: every request is answered (nobody handles
// its topic, so each gets an error), the answers pile up behind a write that does not
// move, the sending queue's bound ends the link, and the endpoint connects again after
// its back-off. The figure is the process's resident size once the link is back.
//
// The reference is measured in the same run: the resident size after the same flood
// of 40,000 requests to an edge that reads everything (nothing waits behind a stuck
// write; the allocator has seen the load). Printed: both sizes and the growth of the
// first over the reference, against the goal of at most 2 MB.
//
//   build/release/bench/EdgeFloodMemoryBench

#include "Endpoint/Endpoint.h"
#include "Support/BenchIOThreads.h"
#include "Support/LocalEdgeBench.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace Tavrin;

const int kFloodRequests = 40000;
const int kRound = 1000;
const double kGoalMegabytes = 2.0;
// Longer than the first reconnect's back-off (at most 90 s).
const int kReconnectSeconds = 120;
// For the sending queue's bound to end the stuck link: the edge's 40,000 requests
// must first have been read, which takes a while on a busy machine.
const int kGoneSeconds = 90;

// The process's resident set, in kB.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool Ok(const std::string& answer)
{
    return answer.compare(0, 2, "ok") == 0;
}

int Fail(const std::string& what, const std::string& answer)
{
    std::printf("FAILED: %s (%s)\n", what.c_str(), answer.c_str());
    return 1;
}

// "wait" or "gone" for longer than one control answer may take: asked again in
// steps below that bound until it holds or the time is up.
std::string AskFor(Testing::LocalEdgeService& edge, const std::string& command, const std::string& id, int seconds)
{
    const int step = Testing::LocalEdgeService::AnswerTimeoutSeconds / 2;
    std::string answer;
    for (int waited = 0; waited < seconds; waited += step)
        if (Ok(answer = edge.Ask(command + " " + id + " " + std::to_string(std::min(step, seconds - waited)))))
            break;
    return answer;
}

int Run()
{
    Testing::LocalEdgeService& edge = Bench::LocalEdge::Service();
    const std::string id = Bench::FreshName("bench-flooded");
    const Endpoint::IEndpointPtr endpoint = boost::make_shared<Endpoint::Endpoint>(Endpoint::EndpointNetworkConfiguration{
        Endpoint::EndpointAddressType::Static, id, "", {Bench::LocalEdge::Uri()}, false});
    endpoint->Start();
    std::string answer = edge.Ask("wait " + id + " 30");
    if (answer != "ok")
        return Fail("the endpoint did not connect", answer);
    const auto flood = [&id](int count) { return "flood " + id + " " + std::to_string(count) + " bench/flood nobody:1"; };
    const long connected = ResidentKilobytes();

    // The reference: the edge reads every answer. The edge keeps at most 1,000 answers
    // for the control line, so the flood goes in rounds of that many, each round's
    // answers all taken before the next.
    for (int done = 0; done < kFloodRequests; done += kRound)
    {
        if ((answer = edge.Ask(flood(kRound))) != "ok " + std::to_string(kRound))
            return Fail("the reading flood did not go through", answer);
        for (int i = 0; i < kRound; ++i)
            if (!Ok(answer = edge.Ask("recv 30")))
                return Fail("an answer did not come", answer);
    }
    const long reference = ResidentKilobytes();

    // The flood behind a stuck write: it ends when the endpoint gives the link up.
    if (!Ok(answer = edge.Ask("pause " + id)))
        return Fail("pause", answer);
    answer = edge.Ask(flood(kFloodRequests));
    if (!Ok(answer))
        return Fail("the stuck flood", answer);
    const std::string sent = answer.substr(3);
    const long flooded = ResidentKilobytes();
    if (!Ok(answer = AskFor(edge, "gone", id, kGoneSeconds)))
        return Fail("the endpoint did not end the stuck link", answer);
    if (!Ok(answer = AskFor(edge, "wait", id, kReconnectSeconds)))
        return Fail("the endpoint did not connect again", answer);
    edge.Ask("clear");
    const long back = ResidentKilobytes();
    Bench::StopEndpoint(endpoint);

    const double growth = (back - reference) / 1024.0;
    std::printf("requests per flood: %d; behind the stuck write the edge sent %s before the link ended\n",
                kFloodRequests, sent.c_str());
    std::printf("resident: connected %.1f MB, reference (after a read flood) %.1f MB, "
                "at the end of the stuck flood %.1f MB, link back %.1f MB\n",
                connected / 1024.0, reference / 1024.0, flooded / 1024.0, back / 1024.0);
    std::printf("link back over reference: %+.2f MB; / goal of %.0f MB: %.3f (goal <= 1)\n", growth, kGoalMegabytes,
                growth / kGoalMegabytes);
    return 0;
}

} // namespace

int main()
{
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();
    const int result = Run();
    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    return result != 0 ? result : quit;
}
