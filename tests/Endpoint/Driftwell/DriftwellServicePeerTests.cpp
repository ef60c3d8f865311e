// The download service end to end: DriftwellPeer programs (an endpoint with the
// session registry and the download manager component each) on the local edge, the
// file and its metadata on nginx, tools/download/tracker.py naming the peers. A file
// that the file server no longer has comes whole from a peer that downloaded it,
// through the edge relay sessions the components open and answer. A downloader
// killed with -9 and started again goes on from what its store holds.
#include "Database/DatabaseTestSupport.h"
#include "Database/SqliteTool.h"
#include "Net/Driftwell/DownloadServiceStand.h"
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Support/DriftwellPeerProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

std::string FileText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One DriftwellPeer; its store in a folder of its own unless storeFolder names one.
class ServicePeer : public DriftwellPeerProcess
{
public:
    ServicePeer(const LocalEdgeService& edge, const std::string& id, const std::string& download = std::string(),
                const std::string& destination = std::string(), const std::string& storeFolder = std::string())
        : DriftwellPeerProcess(edge, id, Options{download, destination, std::string(), storeFolder})
    {
    }
};

class DriftwellServicePeer : public testing::Test, protected DownloadServiceStand
{
protected:
    // /crawl/ serves www at 16 KiB/s a request. nginx lets a request's first second
    // through at once, so a piece of 64 KiB takes three seconds whatever the machine.
    DriftwellServicePeer()
        : DownloadServiceStand([](const DownloadServiceStand& stand) {
            return "    location /crawl/ { alias " + stand.www.String() + "/; limit_rate 16k; }\n";
        })
        , content(PatternBytes(11, 3 * 1024 * 1024 + 1234))
    {
        nginx.AddFile("swarm.bin", content);
        const std::string copy = (www.Path() / "swarm.bin").string();
        std::ofstream(copy, std::ios::binary) << content;
        fileUrl = "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/files/swarm.bin";
        RunProgram(PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + copy + "' " + fileUrl +
                   " --piece-length 262144 --tracker " + tracker.Url("/swarm") + " --www '" + www.String() + "'");
    }

    const std::string content;
    std::string fileUrl;
};

TEST_F(DriftwellServicePeer, AFileTheServerNoLongerHasComesWholeFromAPeerThroughTheEdgeRelay)
{
    const std::string first = (downloads.Path() / "first.bin").string();
    ServicePeer seeder(edge, "peer-a", fileUrl, first);
    ASSERT_EQ(seeder.Next(std::chrono::seconds(60)), "connected");
    ASSERT_EQ(seeder.Next(std::chrono::seconds(120)), "downloaded application/octet-stream");
    EXPECT_TRUE(FileText(first) == content) << "the first copy differs";

    // The file server keeps the metadata but loses the file: every piece must come
    // from the seeder. Having finished with nobody to serve, the seeder has reported
    // itself stopped and left the swarm; the tracker lists it as a seed from now on.
    nginx.RemoveFile("swarm.bin");
    tracker.Control("seed?swarm=/swarm&peer=peer-a");
    const std::string second = (downloads.Path() / "second.bin").string();
    ServicePeer downloader(edge, "peer-b", fileUrl, second);
    ASSERT_EQ(downloader.Next(std::chrono::seconds(60)), "connected");
    EXPECT_EQ(downloader.Next(std::chrono::seconds(180)), "downloaded application/octet-stream")
        << downloader.Log() << "\nTRACKER:\n" << tracker.Log();
    EXPECT_TRUE(FileText(second) == content) << "the second copy differs";
    const std::string seederLog = seeder.Log();
    EXPECT_NE(seederLog.find("[DriftwellDownloadManagerComponent] {peer-b," + fileUrl + "} Respond succeeded"),
              std::string::npos)
        << seederLog;
    EXPECT_NE(downloader.Log().find("[DriftwellDownloadManagerComponent] {peer-a," + fileUrl + "} Initiate succeeded"),
              std::string::npos);
}

// The pieces of the store's bitmap as sqlcipher reads it, and the file it names: none
// while there is no database or no record yet.
struct StoreAsSqlcipherReadsIt
{
    std::vector<std::size_t> held;
    boost::filesystem::path file;
};

StoreAsSqlcipherReadsIt ReadStore(const boost::filesystem::path& database, const std::string& fileUrl)
{
    StoreAsSqlcipherReadsIt store;
    if (!boost::filesystem::exists(database))
        return store;
    const SqliteToolResult result = RunSqliteTool(
        "sqlcipher", database,
        KeyPragma("", database) + "SELECT hex(PieceBitmap) || '|' || PieceCount || '|' || FilePath FROM DriftwellFile "
                                  "WHERE Uri = " + SqlQuoted(fileUrl) + ";\n");
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream fields(result.output);
    std::string bitmap, count, file;
    if (!std::getline(fields, bitmap, '|') || !std::getline(fields, count, '|') || !std::getline(fields, file))
        return store;
    store.file = file;
    for (std::size_t piece = 0; piece < std::stoul(count) && piece / 8 * 2 + 2 <= bitmap.size(); ++piece)
        if ((std::stoul(bitmap.substr(piece / 8 * 2, 2), nullptr, 16) >> (piece % 8) & 1) != 0)
            store.held.push_back(piece);
    return store;
}

// A downloader killed with -9 at seeded random points and started again on its data
// folder resumes what its store holds: after each kill its destination is absent or
// whole, sqlcipher reads the store, and every piece the store marks held is the
// file's own on disk; the last run's copy is the file.
TEST_F(DriftwellServicePeer, AKilledDownloaderResumesAndEveryPieceMarkedHeldIsRightOnDisk)
{
    // The downloader's key part below the test root, where sqlcipher's key finds it.
    DatabaseTestRoot();
    // A file of its own from /crawl/, in pieces of 64 KiB: at most 16 pieces at once
    // and three seconds each bound the rate whatever the machine, so the twenty runs,
    // killed up to six seconds after their connection, leave a part for the last one.
    // (From /slow/ a piece this small comes within nginx's first second, at the
    // machine's own rate: twenty runs took all of 64 MiB on a quiet one.)
    const std::string slow = PatternBytes(12, 24 * 1024 * 1024 + 777);
    const std::string copy = (www.Path() / "slow.bin").string();
    std::ofstream(copy, std::ios::binary) << slow;
    const std::string slowUrl = "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/crawl/slow.bin";
    RunProgram(PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + copy + "' " + slowUrl +
               " --piece-length 65536 --tracker " + tracker.Url("/slow") + " --www '" + www.String() + "'");
    const std::size_t pieceLength = 65536;
    const boost::filesystem::path store = folder.Path() / "store";
    const boost::filesystem::path database = store / "Files.sqc";
    const std::string destination = (downloads.Path() / "copy.bin").string();

    std::mt19937 random(42);
    std::vector<std::size_t> before;
    for (unsigned round = 0; round < 20; ++round)
    {
        const int delay = std::uniform_int_distribution<int>(0, 6000)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) + " ms after connecting");
        {
            ServicePeer downloader(edge, "peer-k", slowUrl, destination, store.string());
            ASSERT_EQ(downloader.Next(std::chrono::seconds(60)), "connected");
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ASSERT_EQ(downloader.Kill(), 128 + SIGKILL) << "it ended before its kill";
        }
        EXPECT_TRUE(!boost::filesystem::exists(destination) || FileText(destination) == slow)
            << "a part of the copy is at its destination";
        const StoreAsSqlcipherReadsIt store = ReadStore(database, slowUrl);
        if (!store.held.empty())
        {
            const std::string onDisk = FileText(store.file);
            for (std::size_t piece : store.held)
                EXPECT_TRUE(onDisk.compare(piece * pieceLength, pieceLength, slow, piece * pieceLength,
                                           pieceLength) == 0)
                    << "piece " << piece << " is held but wrong on disk";
        }
        EXPECT_TRUE(std::includes(store.held.begin(), store.held.end(), before.begin(), before.end()))
            << "a piece held before the restart was lost";
        before = store.held;
    }
    const std::size_t pieces = (slow.size() + pieceLength - 1) / pieceLength;
    ASSERT_LT(before.size(), pieces) << "nothing was left for the last run";

    ServicePeer downloader(edge, "peer-k", slowUrl, destination, store.string());
    ASSERT_EQ(downloader.Next(std::chrono::seconds(60)), "connected");
    EXPECT_EQ(downloader.Next(std::chrono::seconds(240)), "downloaded application/octet-stream") << downloader.Log();
    EXPECT_TRUE(FileText(destination) == slow) << "the copy differs";
    std::printf("%zu of %zu pieces were left for the last run\n", pieces - before.size(), pieces);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
