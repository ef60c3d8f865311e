// A 1 GiB file downloaded by a DriftwellPeer program from four DriftwellPeer seeders
// (over the local edge's relay) and nginx, whose every connection is throttled
// (limit_rate), against aria2c -x8 -s8 fetching the same file from the same nginx
// location, in the same run. Prints the ratio of aria2c's time to ours (1.00: as fast;
// goal 1.0: the peers must add to what the file server gives).
//
// The seeders download the file from nginx first (16 pieces at once each, so 16
// throttled connections each), tools/download/tracker.py lists them as seeds; the
// timed download starts once all four hold it.
//
// Beside the figure it prints where our download's bytes came from (HTTP and peers,
// from the downloader's last tracker report), what each relayed peer stream carried
// and at what rate (from the edge's relay counts), and the CPU time each program used
// over each of the two timed downloads.
#include "Support/DriftwellPeerProcess.h"
#include "Support/ProcessCpuTimes.h"
#include "Support/LocalEdgeService.h"
#include "Support/NginxBenchServer.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"
#include "Support/TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using Testing::DriftwellPeerProcess;

const std::uint64_t PieceLength = 1 << 20;
const std::uint64_t FileLength = 1024 * PieceLength;
const char* const LimitRate = "4m";
const int Seeders = 4;
const std::chrono::seconds Guard(600);

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// tools/download/tracker.py on a free loopback port, keeping every report in a log.
class Tracker
{
public:
    explicit Tracker(const std::string& log)
        : m_log(log)
        , m_process("exec " + Testing::PythonWithModules() + " -u " TRACKER_SCRIPT " --log '" + log + "'",
                    Testing::ChildProcess::PipeOutput)
        , m_port(m_process.ReadLine())
    {
        if (std::atoi(m_port.c_str()) == 0)
            throw std::runtime_error("the tracker did not start");
    }

    pid_t Pid() const { return m_process.Pid(); }

    // The counter `key` of the last report of `peer` (0 when it never reported).
    std::uint64_t LastCount(const std::string& peer, const std::string& key) const
    {
        std::ifstream in(m_log, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::uint64_t count = 0;
        // The reports are flat JSON objects, one after another.
        for (std::size_t begin = all.find('{'); begin != std::string::npos; begin = all.find('{', begin + 1))
        {
            const std::string body = all.substr(begin, all.find('}', begin) - begin);
            if (body.find("\"peerId\"") == std::string::npos ||
                body.find("\"" + peer + "\"") == std::string::npos)
                continue;
            const std::size_t at = body.find("\"" + key + "\"");
            if (at != std::string::npos)
                count = std::strtoull(body.c_str() + body.find(':', at) + 1, nullptr, 10);
        }
        return count;
    }

    std::string Url(const std::string& swarm) const { return "http://127.0.0.1:" + m_port + swarm; }

    void Control(const std::string& request) const
    {
        Testing::RunProgram(Testing::PythonWithModules() +
                            " -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1]).read()' '" +
                            Url("/control/" + request) + "'");
    }

private:
    const std::string m_log;
    Testing::ChildProcess m_process;
    const std::string m_port;
};

// Polls the edge's relay counts while a download runs: for each relay that was not
// there at the start, the bytes it carried (the larger direction) and over how long.
class RelaySampler
{
public:
    explicit RelaySampler(Testing::LocalEdgeService& edge)
        : m_edge(edge)
    {
        for (const auto& relay : Read())
            m_before.insert(relay.first);
        m_thread = std::thread([this] {
            while (!m_stop)
            {
                const auto now = std::chrono::steady_clock::now();
                for (const auto& relay : Read())
                {
                    if (m_before.count(relay.first) != 0)
                        continue;
                    Seen& seen = m_seen[relay.first];
                    if (seen.bytes == 0 && relay.second == 0)
                        continue;
                    if (seen.bytes == 0)
                        seen.first = now;
                    if (relay.second != seen.bytes)
                        seen.last = now;
                    seen.bytes = relay.second;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }

    ~RelaySampler() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string Report() const
    {
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(1);
        double total = 0;
        for (const auto& relay : m_seen)
        {
            const double mib = static_cast<double>(relay.second.bytes) / (1 << 20);
            const double seconds = std::chrono::duration<double>(relay.second.last - relay.second.first).count();
            out << "  relay " << relay.first << ": " << mib << " MiB in " << seconds << " s, "
                << (seconds > 0 ? mib / seconds : 0) << " MiB/s\n";
            total += mib;
        }
        out << "  relays, all of them: " << total << " MiB\n";
        return out.str();
    }

private:
    struct Seen
    {
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point first, last;
    };

    // "ok ID,SIDES,UP,DOWN ...": relay id to the larger of its two counts.
    std::map<std::string, std::uint64_t> Read()
    {
        std::map<std::string, std::uint64_t> relays;
        std::istringstream words(m_edge.Ask("relays"));
        std::string word;
        words >> word;
        while (words >> word)
        {
            std::istringstream fields(word);
            std::string id, sides, up, down;
            if (std::getline(fields, id, ',') && std::getline(fields, sides, ',') && std::getline(fields, up, ',') &&
                std::getline(fields, down, ','))
                relays[id] = std::max(std::strtoull(up.c_str(), nullptr, 10), std::strtoull(down.c_str(), nullptr, 10));
        }
        return relays;
    }

    Testing::LocalEdgeService& m_edge;
    std::set<std::string> m_before;
    std::map<std::string, Seen> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void ExpectLine(DriftwellPeerProcess& peer, const std::string& expected, const std::string& who)
{
    const std::string line = peer.Next(Guard);
    if (line != expected)
        throw std::runtime_error(who + " said \"" + line + "\", not \"" + expected + "\":\n" + peer.Log());
}

void ExpectCopy(const std::string& path, const std::string& digest, const std::string& who)
{
    std::uint64_t size = 0;
    if (Testing::FileDigest(path, size) != digest || size != FileLength)
        throw std::runtime_error(who + "'s copy differs");
}

} // namespace

int main()
{
    // The peers' database key part lies below this root, not the system's.
    const Testing::TemporaryDirectory root;
    const Testing::TemporaryDirectory edgeFolder;
    Testing::LocalEdgeService edge(edgeFolder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO);
    const Tracker tracker(edgeFolder.String() + "/tracker.log");
    Bench::NginxBenchServer nginx("mkdir -p www/files",
                                  std::string("location /endpoint/fileDownloadMetadata/ { default_type "
                                              "application/json; } location /files/ { limit_rate ") +
                                      LimitRate + "; }");
    const std::string file = nginx.Folder() + "/www/files/big.bin";
    const std::string digest = Testing::WriteSeededFile(file, FileLength, 1);
    const std::string url = nginx.Url("/files/big.bin");
    Testing::RunProgram(Testing::PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + file + "' " + url +
                        " --piece-length " + std::to_string(PieceLength) + " --hash-type SHA-256 --tracker " +
                        tracker.Url("/big") + " --www '" + nginx.Folder() + "/www'");
    const std::string out = nginx.Folder() + "/out";

    std::vector<std::unique_ptr<DriftwellPeerProcess>> seeders;
    for (int i = 0; i < Seeders; ++i)
    {
        const std::string id = "seeder-" + std::to_string(i);
        seeders.emplace_back(new DriftwellPeerProcess(
            edge, id, DriftwellPeerProcess::Options{url, out + "/" + id + ".bin", root.String(), std::string()}));
        tracker.Control("seed?swarm=/big&peer=" + id);
    }
    for (int i = 0; i < Seeders; ++i)
    {
        const std::string id = "seeder-" + std::to_string(i);
        ExpectLine(*seeders[i], "connected", id);
        ExpectLine(*seeders[i], "downloaded application/octet-stream", id);
        ExpectCopy(out + "/" + id + ".bin", digest, id);
    }

    std::map<pid_t, std::string> names{{edge.Pid(), "edge (python)"}, {tracker.Pid(), "tracker (python)"}};
    for (int i = 0; i < Seeders; ++i)
        names[seeders[i]->Pid()] = "seeders";
    Bench::ProcessCpuTimes cpu = Bench::ProcessCpuTimes::Take();
    auto start = std::chrono::steady_clock::now();
    const int aria = Testing::ChildProcess("exec " + Testing::OutsideProgram("aria2c") +
                                           " -q -x8 -s8 -k1M --allow-overwrite=true --file-allocation=none -d '" +
                                           out + "' -o aria.bin '" + url + "'")
                         .Wait();
    const double reference = Seconds(start);
    const std::string ariaCpu = Bench::ProcessCpuTimes::Take().Since(cpu, names, reference);
    if (aria != 0)
        throw std::runtime_error("aria2c failed");
    ExpectCopy(out + "/aria.bin", digest, "aria2c");

    // From the program's start to its word that the file is there (its stop is not timed).
    RelaySampler relays(edge);
    cpu = Bench::ProcessCpuTimes::Take();
    start = std::chrono::steady_clock::now();
    double ours = 0;
    std::string oursCpu;
    {
        DriftwellPeerProcess downloader(
            edge, "downloader", DriftwellPeerProcess::Options{url, out + "/ours.bin", root.String(), std::string()});
        names[downloader.Pid()] = "downloader";
        ExpectLine(downloader, "connected", "the downloader");
        ExpectLine(downloader, "downloaded application/octet-stream", "the downloader");
        ours = Seconds(start);
        oursCpu = Bench::ProcessCpuTimes::Take().Since(cpu, names, ours);
    }
    relays.Stop();
    ExpectCopy(out + "/ours.bin", digest, "the downloader");
    seeders.clear();
    const double http = static_cast<double>(tracker.LastCount("downloader", "downloadedHttpBytes")) / (1 << 20);
    const double peers = static_cast<double>(tracker.LastCount("downloader", "downloadedPeerBytes")) / (1 << 20);
    std::printf("aria2c:\n%sours: HTTP %.1f MiB (%.1f MiB/s), peers %.1f MiB (%.1f MiB/s)\n%s%s", ariaCpu.c_str(), http,
                http / ours, peers, peers / ours, relays.Report().c_str(), oursCpu.c_str());
    std::printf("1 GiB from %d seeders and nginx (limit_rate %s a connection): ours %.3f s, aria2c -x8 -s8 %.3f s, "
                "ratio (aria2c / ours) %.2f\n",
                Seeders, LimitRate, ours, reference, reference / ours);
    return edge.Quit();
}
