// The download service of the built corvath, end to end: corvath serves what its
// store holds to DriftwellPeer programs over the local edge's relay; nginx serves the
// file and its metadata; tools/download/tracker.py names the peers. Nothing in
// corvath starts a download: its stores are made by DriftwellPeer programs run on
// corvath's own store folder (and key part) while it is down.

#include "Database/SqliteTool.h"
#include "Net/Driftwell/DownloadServiceStand.h"
#include "Support/DriftwellPeerProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"
#include "Tavrin.Corvath/CorvathSandbox.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace Tavrin::Testing::CorvathSandbox;
using Tavrin::Testing::DownloadServiceStand;
using Tavrin::Testing::DriftwellPeerProcess;
using Tavrin::Testing::FileDigest;
using Tavrin::Testing::LocalEdgeService;
using Tavrin::Testing::PythonWithModules;
using Tavrin::Testing::RunProgram;
using Tavrin::Testing::WriteSeededFile;

const std::uint64_t MiB = 1024 * 1024;
const std::uint64_t PieceLength = MiB;
const std::chrono::seconds LineWait(60);
const std::chrono::seconds DownloadWait(240);

// The text after marker up to the end of its line, in the first line holding it.
std::string AfterMarker(const std::string& text, const std::string& marker)
{
    const std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + marker.size();
    return text.substr(from, text.find('\n', from) - from);
}

// The one file of a folder.
std::string OnlyFileIn(const std::string& folder)
{
    const std::vector<std::string> names = ListDirectory(folder);
    EXPECT_EQ(names.size(), 1u) << folder;
    return names.empty() ? std::string() : folder + "/" + names.front();
}

// Writes count bytes of value at offset of an existing file, or XORs them with it.
void PatchFile(const std::string& path, std::uint64_t offset, std::uint64_t count, bool flip)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    std::vector<char> bytes(static_cast<std::size_t>(count));
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    for (char& byte : bytes)
        byte = flip ? static_cast<char>(~byte) : '\0';
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(count));
    ASSERT_TRUE(file.good()) << path;
}

// A corvath of a sandbox of its own on a shared edge, agent instance 7.
class CorvathPeer
{
public:
    CorvathPeer(const LocalEdgeService& edge, const std::string& guid) : m_edge(edge), m_guid(guid)
    {
        UseEdge(m_sandbox, edge, std::string(), std::string(), guid);
    }

    ~CorvathPeer()
    {
        if (m_child)
            Stop();
    }

    std::string Id() const { return AgentAddressOf(m_guid); }
    std::string Root() const { return m_sandbox.Root(); }

    // Runs it until it is connected to the edge.
    void Start(LocalEdgeService& edge)
    {
        m_child.reset(new Child(m_sandbox, {"7"}));
        WaitForStart(*m_child, m_sandbox.LogsFolder());
        EXPECT_EQ(edge.Ask("wait " + Id() + " 30"), "ok") << Log();
    }

    // Ends it as an operator would; its log moves aside, so that the next run's log is
    // the folder's one log.
    void Stop()
    {
        m_child->Terminate();
        m_child.reset();
        const std::string log = LogFileIn(m_sandbox.LogsFolder());
        m_earlierLogs += ReadFile(log);
        boost::filesystem::rename(log, log + ".old");
    }

    // The store folder it named while it ran (Files.sqc and Downloads).
    std::string StoreFolder() const
    {
        std::string folder;
        EXPECT_TRUE(WaitFor([&] {
            folder = AfterMarker(m_earlierLogs + Log(), "Download store in ");
            return !folder.empty();
        })) << m_earlierLogs + Log();
        return folder;
    }

    // The database key part below its root, which a program making its store must use.
    std::string KeyPartFile() const
    {
        for (const auto& entry : boost::filesystem::recursive_directory_iterator(Root()))
            if (entry.path().filename() == "KeyPart")
                return entry.path().string();
        ADD_FAILURE() << "no key part below " << Root();
        return std::string();
    }

    std::string Log() const
    {
        const std::string path = LogFileIn(m_sandbox.LogsFolder());
        return path.empty() ? std::string() : ReadFile(path);
    }

private:
    const LocalEdgeService& m_edge;
    const std::string m_guid;
    Sandbox m_sandbox;
    std::unique_ptr<Child> m_child;
    std::string m_earlierLogs;
};

// The largest value of each counter each peer reported, from the tracker's log of
// report bodies (flat JSON objects, one after another).
std::map<std::string, std::map<std::string, std::uint64_t>> ReportedCounts(const std::string& log)
{
    std::map<std::string, std::map<std::string, std::uint64_t>> counts;
    const std::regex body("\\{[^{}]*\\}");
    const std::regex peer("\"peerId\"\\s*:\\s*\"([^\"]*)\"");
    const std::regex counter("\"([A-Za-z]+)\"\\s*:\\s*([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), body), end; it != end; ++it)
    {
        const std::string text = it->str();
        std::smatch id;
        if (!std::regex_search(text, id, peer))
            continue;
        std::map<std::string, std::uint64_t>& of = counts[id[1].str()];
        for (std::sregex_iterator c(text.begin(), text.end(), counter), last; c != last; ++c)
        {
            const std::uint64_t value = std::stoull((*c)[2].str());
            of[(*c)[1].str()] = std::max(of[(*c)[1].str()], value);
        }
    }
    return counts;
}

// The response body bytes of an nginx access log in the combined format.
std::uint64_t SentBytes(const std::string& accessLog)
{
    std::uint64_t sum = 0;
    const std::regex sent("\" [0-9]{3} ([0-9]+) \"");
    for (std::sregex_iterator it(accessLog.begin(), accessLog.end(), sent), end; it != end; ++it)
        sum += std::stoull((*it)[1].str());
    return sum;
}

// nginx with the file under /swarm/ (its access log kept) and the metadata, the
// tracker, and the edge every endpoint uses.
class CorvathDownload : public testing::Test, protected DownloadServiceStand
{
protected:
    CorvathDownload()
        : DownloadServiceStand([](const DownloadServiceStand& stand) {
            return "    location /swarm/ { alias " + stand.www.String() + "/swarm/; access_log " + AccessLog(stand) +
                   " combined; if (-f " + ThrottleFile(stand) + ") { set $limit_rate 256k; } }\n";
        })
    {
        boost::filesystem::create_directories(www.Path() / "swarm");
    }

    // Writes a file of seeded bytes to the server with its metadata, its swarm the
    // tracker's path /NAME; its URL.
    std::string PublishFile(const std::string& name, std::uint64_t length, std::uint64_t seed, std::string& digest)
    {
        const std::string path = www.String() + "/swarm/" + name;
        digest = WriteSeededFile(path, length, seed);
        const std::string url = "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/swarm/" + name;
        RunProgram(PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + path + "' " + url + " --piece-length " +
                   std::to_string(PieceLength) + " --tracker " + tracker.Url("/" + name) + " --www '" + www.String() +
                   "'");
        // Every second: corvath's counts reach the tracker while it serves.
        tracker.Control("interval?swarm=/" + name + "&value=PT1S");
        return url;
    }

    static std::string AccessLog(const DownloadServiceStand& stand)
    {
        return stand.folder.String() + "/swarm-access.log";
    }
    std::string AccessLog() const { return AccessLog(*this); }
    // While it exists, nginx sends each response of /swarm/ at 256 KiB/s: a downloader
    // that has peers gets most pieces from them.
    static std::string ThrottleFile(const DownloadServiceStand& stand)
    {
        return stand.folder.String() + "/throttle";
    }
    std::string ThrottleFile() const { return ThrottleFile(*this); }

    std::string Downloaded(const std::string& name) const { return downloads.String() + "/" + name; }
};

// Makes corvath's store hold the file whole: a DriftwellPeer downloads it into that
// store while corvath is down.
void MakeStore(LocalEdgeService& edge, CorvathPeer& corvath, const std::string& url, const std::string& destination)
{
    corvath.Start(edge);
    corvath.Stop();
    DriftwellPeerProcess maker(edge, "maker-" + corvath.Id(),
                               DriftwellPeerProcess::Options{url, destination, corvath.Root(), corvath.StoreFolder()});
    ASSERT_EQ(maker.Next(LineWait), "connected");
    ASSERT_EQ(maker.Next(DownloadWait), "downloaded application/octet-stream") << maker.Log();
    ASSERT_EQ(maker.Finish(), 0);
}

// Leaves corvath's store holding the first half of the pieces of its one file: the
// record's bitmap (through the sqlcipher CLI, with the passphrase the endpoint makes of
// the database's path and the key part below corvath's root) and the bytes of the
// other half.
void KeepFirstHalf(const CorvathPeer& corvath, std::uint64_t pieces)
{
    const std::string store = corvath.StoreFolder() + "/Files.sqc";
    std::string bitmap;
    for (std::uint64_t byte = 0; byte < pieces / 8; ++byte)
        bitmap += byte < pieces / 16 ? "FF" : "00";
    const Tavrin::Testing::SqliteToolResult result = Tavrin::Testing::RunSqliteTool(
        "sqlcipher", store,
        "PRAGMA key=" + Tavrin::Testing::SqlQuoted(store + ReadFile(corvath.KeyPartFile())) +
            ";\nUPDATE DriftwellFile SET PieceBitmap = X'" + bitmap + "';\nSELECT changes();\n");
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_EQ(result.output, "1\n");
    PatchFile(OnlyFileIn(corvath.StoreFolder() + "/Downloads"), pieces / 2 * PieceLength, pieces / 2 * PieceLength,
              false);
}

// A restored seeder dials every peer the tracker lists as the downloaders dial it, so
// pairs of peers open sessions to each other at once; both ends must keep the same
// one, or a downloader loses every peer and fetches the whole file from nginx
// (downloadedPeerBytes 0), which this test fails.
TEST_F(CorvathDownload, TwoCorvathSeedersServeThreeDownloadersAndAFlippedByteChangesNoResult)
{
    const std::uint64_t length = 64 * MiB;
    const std::uint64_t pieces = length / PieceLength;
    std::string digest;
    const std::string url = PublishFile("swarm.bin", length, 42, digest);

    const auto start = std::chrono::steady_clock::now();
    CorvathPeer whole(edge, "1a2b3c4d-0000-4000-8000-00000000000a");
    CorvathPeer half(edge, "1a2b3c4d-0000-4000-8000-00000000000b");
    MakeStore(edge, whole, url, Downloaded("maker-whole.bin"));
    MakeStore(edge, half, url, Downloaded("maker-half.bin"));
    KeepFirstHalf(half, pieces);
    if (HasFatalFailure())
        return;
    const std::uint64_t sentBefore = SentBytes(ReadFile(AccessLog()));
    WriteFile(ThrottleFile(), "on\n");
    const auto made = std::chrono::steady_clock::now();

    whole.Start(edge);
    half.Start(edge);
    tracker.Control("seed?swarm=/swarm.bin&peer=" + whole.Id());
    tracker.Control("seed?swarm=/swarm.bin&peer=" + half.Id());

    std::vector<std::unique_ptr<DriftwellPeerProcess>> downloaders;
    for (int i = 1; i <= 3; ++i)
        downloaders.emplace_back(new DriftwellPeerProcess(
            edge, "downloader-" + std::to_string(i),
            DriftwellPeerProcess::Options{url, Downloaded("downloader-" + std::to_string(i) + ".bin"), "", ""}));
    for (const auto& downloader : downloaders)
        ASSERT_EQ(downloader->Next(LineWait), "connected");

    // Once the whole seeder reports, it has opened and checked its file: a byte flipped
    // from then on goes out as it is read. One in each of eight pieces that the half
    // seeder lacks, so that the first downloader of each gets it from the whole seeder
    // (or, before it knows the seeder, from nginx).
    ASSERT_TRUE(WaitFor([&] { return ReportedCounts(tracker.Log()).count(whole.Id()) != 0; })) << tracker.Log();
    const std::string seeded = OnlyFileIn(whole.StoreFolder() + "/Downloads");
    for (std::uint64_t piece = pieces / 2; piece < pieces / 2 + 8; ++piece)
        PatchFile(seeded, piece * PieceLength + 4321, 1, true);

    std::string logs;
    for (std::size_t i = 0; i < downloaders.size(); ++i)
    {
        EXPECT_EQ(downloaders[i]->Next(DownloadWait), "downloaded application/octet-stream")
            << downloaders[i]->Log() << "\nTRACKER:\n" << tracker.Log();
        std::uint64_t size = 0;
        EXPECT_EQ(FileDigest(Downloaded("downloader-" + std::to_string(i + 1) + ".bin"), size), digest);
        EXPECT_EQ(size, length);
        logs += downloaders[i]->Log();
    }
    const auto downloaded = std::chrono::steady_clock::now();
    EXPECT_NE(logs.find("Incorrect hash for piece"), std::string::npos) << logs;

    // The counts: peer bytes for every downloader, uploads by both seeders.
    const auto served = [&] {
        auto counts = ReportedCounts(tracker.Log());
        for (int i = 1; i <= 3; ++i)
            if (counts["downloader-" + std::to_string(i)]["downloadedPeerBytes"] == 0)
                return false;
        return counts[whole.Id()]["uploadedPeerBytes"] != 0 && counts[half.Id()]["uploadedPeerBytes"] != 0;
    };
    EXPECT_TRUE(WaitFor(served)) << tracker.Log() << "\nDOWNLOADERS:\n" << logs;

    const std::uint64_t sent = SentBytes(ReadFile(AccessLog())) - sentBefore;
    EXPECT_LT(sent, 3 * length);
    const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("stores made in %.1f s; three downloads of %.0f MiB in %.1f s, nginx sending %.1f MiB of them\n",
                seconds(made - start), static_cast<double>(length) / MiB, seconds(downloaded - made),
                static_cast<double>(sent) / MiB);
    for (const auto& downloader : downloaders)
        downloader->Close();
    downloaders.clear();
}

TEST_F(CorvathDownload, CorvathRefusesAFileItDoesNotHold)
{
    std::string digest;
    const std::string url = PublishFile("other.bin", 2 * MiB, 7, digest);
    CorvathPeer corvath(edge, "1a2b3c4d-0000-4000-8000-00000000000c");
    corvath.Start(edge);
    tracker.Control("seed?swarm=/other.bin&peer=" + corvath.Id());

    DriftwellPeerProcess downloader(edge, "downloader",
                                    DriftwellPeerProcess::Options{url, Downloaded("other.bin"), "", ""});
    ASSERT_EQ(downloader.Next(LineWait), "connected");
    EXPECT_EQ(downloader.Next(DownloadWait), "downloaded application/octet-stream") << downloader.Log();
    std::uint64_t size = 0;
    EXPECT_EQ(FileDigest(Downloaded("other.bin"), size), digest);
    EXPECT_TRUE(WaitFor([&] {
        return corvath.Log().find("{downloader," + url + "} Respond failed: unknown URI") != std::string::npos;
    })) << corvath.Log();
    // The refusal (Rejected) crosses the edge as a plain errno: the initiator's session
    // ends in a signalling error, and the file comes from nginx alone.
    EXPECT_NE(downloader.Log().find("{" + corvath.Id() + "," + url + "} Initiate failed:\nSignaling error"),
              std::string::npos)
        << downloader.Log();
    EXPECT_EQ(corvath.Log().find("Respond succeeded"), std::string::npos) << corvath.Log();
}

} // namespace
