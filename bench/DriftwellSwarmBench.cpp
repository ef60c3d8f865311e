// A 1 GiB file downloaded by a DriftwellPeer program from four DriftwellPeer seeders
// (over the local edge's relay) and nginx, whose every connection is throttled
// (limit_rate), against aria2c -x8 -s8 fetching the same file from the same nginx
// location, in the same run. Prints the ratio of aria2c's time to ours (1.00: as fast;
// goal 1.0: the peers must add to what the file server gives).
//
// The seeders download the file from nginx first (16 pieces at once each, so 16
// throttled connections each), tools/download/tracker.py lists them as seeds; the
// timed download starts once all four hold it.
#include "Support/DriftwellPeerProcess.h"
#include "Support/LocalEdgeService.h"
#include "Support/NginxBenchServer.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"
#include "Support/TemporaryDirectory.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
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

// tools/download/tracker.py on a free loopback port.
class Tracker
{
public:
    Tracker()
        : m_process("exec " + Testing::PythonWithModules() + " -u " TRACKER_SCRIPT,
                    Testing::ChildProcess::PipeOutput)
        , m_port(m_process.ReadLine())
    {
        if (std::atoi(m_port.c_str()) == 0)
            throw std::runtime_error("the tracker did not start");
    }

    std::string Url(const std::string& swarm) const { return "http://127.0.0.1:" + m_port + swarm; }

    void Control(const std::string& request) const
    {
        Testing::RunProgram(Testing::PythonWithModules() +
                            " -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1]).read()' '" +
                            Url("/control/" + request) + "'");
    }

private:
    Testing::ChildProcess m_process;
    const std::string m_port;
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
    const Tracker tracker;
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

    auto start = std::chrono::steady_clock::now();
    const int aria = Testing::ChildProcess("exec " + Testing::OutsideProgram("aria2c") +
                                           " -q -x8 -s8 -k1M --allow-overwrite=true --file-allocation=none -d '" +
                                           out + "' -o aria.bin '" + url + "'")
                         .Wait();
    const double reference = Seconds(start);
    if (aria != 0)
        throw std::runtime_error("aria2c failed");
    ExpectCopy(out + "/aria.bin", digest, "aria2c");

    // From the program's start to its word that the file is there (its stop is not timed).
    start = std::chrono::steady_clock::now();
    double ours = 0;
    {
        DriftwellPeerProcess downloader(
            edge, "downloader", DriftwellPeerProcess::Options{url, out + "/ours.bin", root.String(), std::string()});
        ExpectLine(downloader, "connected", "the downloader");
        ExpectLine(downloader, "downloaded application/octet-stream", "the downloader");
        ours = Seconds(start);
    }
    ExpectCopy(out + "/ours.bin", digest, "the downloader");
    seeders.clear();
    std::printf("1 GiB from %d seeders and nginx (limit_rate %s a connection): ours %.3f s, aria2c -x8 -s8 %.3f s, "
                "ratio (aria2c / ours) %.2f\n",
                Seeders, LimitRate, ours, reference, reference / ours);
    return edge.Quit();
}
