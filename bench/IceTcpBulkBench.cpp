// Bulk throughput between two of our agents over ICE-TCP: each agent in a network
// namespace of its own, the two joined by one veth, nftables dropping every UDP packet
// on both hosts, each agent with the TCP host gatherer alone. Once they connect, one
// side writes through its stream component as fast as it takes the bytes and the
// other reads them; the rate is what arrives over the measured seconds after a warm-up
// second.
//
// The reference is iperf3's TCP over the same veth in the same run, one flow, A to B,
// the same warm-up left out. Both are measured with the veth rate-limited to 1 Gbit/s
// by tbf on both ends (goal: ratio >= 0.9) and, printed beside, without the limit.
//
// Needs root (namespaces); run pinned and under the shared lock:
//   flock /tmp/bench.lock taskset -c 6,7 build/release/bench/IceTcpBulkBench

#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IcePeerProcess.h"
#include "Net/NamespaceServiceRunner.h"
#include "Net/NetworkNamespace.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using Tavrin::Testing::NamespaceServiceRunner;
using Tavrin::Testing::NetworkNamespace;
using Tavrin::Testing::OutsideProgram;
using Clock = std::chrono::steady_clock;

namespace {

const int WarmupSeconds = 1;
const int MeasuredSeconds = 5;

// A program of the benchmark alone (the tests' tables name only what tests start).
std::string BenchProgram(const std::string& name, const std::string& package)
{
    const std::string path = Tavrin::Testing::Detail::FindOnPath(name);
    if (path.empty())
        throw std::runtime_error(name + " not found: run scripts/setup (it installs " + package + ")");
    return path;
}

// tbf at 1 Gbit/s on the veth's end in each host, or none.
void Limit(const Tavrin::Testing::TwoHosts& hosts, bool on)
{
    const std::string tc = BenchProgram("tc", "iproute2");
    for (const auto& [space, device] : {std::make_pair(&hosts.A(), "va"), std::make_pair(&hosts.B(), "vb")})
    {
        if (on)
            space->Exec(tc + " qdisc replace dev " + device + " root tbf rate 1gbit burst 1mb latency 20ms");
        else
            space->Exec(tc + " qdisc del dev " + device + " root 2>/dev/null || true");
    }
}

// iperf3's TCP from A to B, bits per second over the measured seconds.
double Iperf3BitsPerSecond(const Tavrin::Testing::TwoHosts& hosts)
{
    const std::string iperf3 = BenchProgram("iperf3", "iperf3");
    const std::string b = Tavrin::Testing::HostAddress(Tavrin::Testing::IceFamily::IPv4, false);
    Tavrin::Testing::ChildProcess server("exec " + OutsideProgram("ip") + " netns exec '" + hosts.B().Name() + "' " +
                                         iperf3 + " -s -1 -B " + b + " -p 5201 >/dev/null 2>&1");
    std::string report;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        report = hosts.A().Exec(iperf3 + " -c " + b + " -p 5201 -t " + std::to_string(WarmupSeconds + MeasuredSeconds) +
                                " -O " + std::to_string(WarmupSeconds) + " -J 2>/dev/null || true");
        if (report.find("\"sum_received\"") != std::string::npos)
            break;
    }
    const std::size_t sum = report.find("\"sum_received\"");
    const std::size_t bits = sum == std::string::npos ? sum : report.find("\"bits_per_second\":", sum);
    if (bits == std::string::npos)
        throw std::runtime_error("iperf3 gave no result");
    return std::atof(report.c_str() + bits + 18);
}

// Keeps the stream busy with writes of one mebibyte until stopped.
class Writer : public std::enable_shared_from_this<Writer>
{
public:
    explicit Writer(const IO::Channels::IStreamChannelPtr& stream) : m_stream(stream), m_bytes(1024 * 1024)
    {
        std::mt19937 generator(7);
        for (std::uint8_t& byte : m_bytes)
            byte = static_cast<std::uint8_t>(generator());
    }

    void Start()
    {
        if (stop)
        {
            done = true;
            return;
        }
        const std::shared_ptr<Writer> self = shared_from_this();
        boost::asio::async_write(*m_stream, boost::asio::buffer(m_bytes),
                                 IO::Channels::IStreamChannel::transfer_all_unchunked_t(m_bytes.size()),
                                 [self](const boost::system::error_code& error, std::size_t) {
                                     if (error)
                                     {
                                         self->failed = true;
                                         self->done = true;
                                         return;
                                     }
                                     self->Start();
                                 });
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};

private:
    IO::Channels::IStreamChannelPtr m_stream;
    std::vector<std::uint8_t> m_bytes;
};

// Reads until the stream ends, counting.
class Reader : public std::enable_shared_from_this<Reader>
{
public:
    explicit Reader(const IO::Channels::IStreamChannelPtr& stream) : m_stream(stream), m_buffer(256 * 1024) {}

    void Start()
    {
        const std::shared_ptr<Reader> self = shared_from_this();
        m_stream->async_read_some(boost::asio::buffer(m_buffer),
                                  [self](const boost::system::error_code& error, std::size_t size) {
                                      self->received += size;
                                      if (error)
                                      {
                                          self->ended = true;
                                          return;
                                      }
                                      self->Start();
                                  });
    }

    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> ended{false};

private:
    IO::Channels::IStreamChannelPtr m_stream;
    std::vector<std::uint8_t> m_buffer;
};

// One of our agents in a host's namespace, TCP host candidates alone.
struct Agent
{
    Agent(const NetworkNamespace& space, const std::string& address, IceAgentRole role)
        : runner(space, 2), events(boost::make_shared<Tavrin::Net::Ice::Testing::AgentEvents>())
    {
        agent = runner.Call([&] {
            const IceAgentPtr made =
                Tavrin::Net::Ice::Testing::MakeAgent(runner.Service(), role, {address}, events,
                                   {boost::make_shared<IceCandidateGathererTcpHost>()}, 1);
            made->AddMediaStream(1, 1);
            made->Start();
            return made;
        });
    }
    ~Agent()
    {
        runner.Call([this] {
            agent->Stop();
            agent.reset();
        });
        runner.Join();
    }
    void Meet(Agent& other)
    {
        const std::string user = other.agent->GetLocalUserName();
        const std::string password = other.agent->GetLocalPassword();
        const std::vector<IIceCandidatePtr> candidates = other.events->Candidates(1);
        runner.Call([&] {
            agent->SetRemoteCredentials(user, password);
            agent->AddRemoteCandidates(1, candidates);
            agent->SetRemoteCandidatesComplete(1);
            agent->StartChecks();
        });
    }

    NamespaceServiceRunner runner;
    boost::shared_ptr<Tavrin::Net::Ice::Testing::AgentEvents> events;
    IceAgentPtr agent;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Our agents from A to B, bits per second over the measured seconds.
double OursBitsPerSecond(const Tavrin::Testing::TwoHosts& hosts)
{
    Agent x(hosts.A(), Tavrin::Testing::HostAddress(Tavrin::Testing::IceFamily::IPv4, true), IceAgentRole::Controlling);
    Agent y(hosts.B(), Tavrin::Testing::HostAddress(Tavrin::Testing::IceFamily::IPv4, false), IceAgentRole::Controlled);
    for (Agent* agent : {&x, &y})
        if (!WaitFor([&] { return agent->events->Candidates(1).size() == 3; }, std::chrono::seconds(10)))
            throw std::runtime_error("the TCP host candidates did not come");
    x.Meet(y);
    y.Meet(x);
    if (!WaitFor([&] { return x.events->Connected() && y.events->Connected(); }, std::chrono::seconds(20)))
        throw std::runtime_error("the agents did not connect");
    const IO::Channels::IStreamChannelPtr from = x.runner.Call([&] { return x.agent->GetStreamChannel(1, 1); });
    const IO::Channels::IStreamChannelPtr to = y.runner.Call([&] { return y.agent->GetStreamChannel(1, 1); });
    if (!from || !to)
        throw std::runtime_error("no stream component");
    const auto writer = std::make_shared<Writer>(from);
    const auto reader = std::make_shared<Reader>(to);
    y.runner.Call([&] { reader->Start(); });
    x.runner.Call([&] { writer->Start(); });
    std::this_thread::sleep_for(std::chrono::seconds(WarmupSeconds));
    const std::uint64_t before = reader->received;
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MeasuredSeconds));
    const std::uint64_t after = reader->received;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer->stop = true;
    WaitFor([&] { return writer->done.load(); }, std::chrono::seconds(10));
    if (writer->failed || reader->ended)
        throw std::runtime_error("the stream failed during the transfer");
    return static_cast<double>(after - before) * 8 / seconds;
}

} // namespace

int main()
{
    try
    {
        Tavrin::Testing::TwoHosts hosts;
        if (!hosts.Available())
        {
            std::fprintf(stderr, "network namespaces need root\n");
            return 1;
        }
        hosts.A().BlockUdp();
        hosts.B().BlockUdp();
        for (const bool limited : {true, false})
        {
            Limit(hosts, limited);
            const double reference = Iperf3BitsPerSecond(hosts);
            const double ours = OursBitsPerSecond(hosts);
            std::printf("%s: ours %.0f Mbit/s, iperf3 %.0f Mbit/s, ratio %.3f%s\n",
                        limited ? "tbf 1 Gbit/s" : "no limit", ours / 1e6, reference / 1e6, ours / reference,
                        limited ? " (goal >= 0.9)" : "");
            std::fflush(stdout);
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "IceTcpBulkBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
