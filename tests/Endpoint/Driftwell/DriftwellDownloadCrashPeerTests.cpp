// A whole file's download from nginx over the encrypted store, killed with -9 at
// random points and started again: each start carries on from what the store holds,
// every piece it marks held is right on disk, and the finished copy is the file.

#include "Endpoint/Driftwell/CrashTestFile.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"

#include "Database/DatabaseTestSupport.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/HttpTestPeers.h"
#include "Support/ChildProcess.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace fs = boost::filesystem;

// Runs the download in a child process, kills it after a random number of progress lines and then
// opens the same store from the test to see what survived. The bitmap read after one round is
// carried into the next, both as the count the child must report at its start and as the pieces
// that must still be held. HeldButWrong does the check on disk, hashing the bytes of each held
// piece and comparing them with the metadata's hash list. After twenty kills a last run goes to
// its end, and its copy is compared with what nginx served.
std::string Sha256(const std::string& bytes)
{
    const std::unique_ptr<Utility::IHashAlgorithm> hash =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const Utility::SimpleBuffer digest = hash->Compute(bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(digest.GetData()), digest.GetSize());
}

// The pieces the store marks held whose bytes on disk do not match their hash.
std::vector<std::size_t> HeldButWrong(const Net::Driftwell::DownloadFileMetadata& metadata,
                                      const Net::Driftwell::PieceBitset& held, const fs::path& path)
{
    std::vector<std::size_t> wrong;
    // Returning here also means that the file is not opened when nothing is held, so a store
    // without a single finished piece counts as right.
    if (held.none())
        return wrong;
    Net::Driftwell::DriftwellDiskFile disk(path, metadata.GetModificationDate());
    disk.OpenForReading();
    const std::size_t pieceLength = static_cast<std::size_t>(metadata.GetPieceLength());
    for (std::size_t piece = 0; piece < held.size(); ++piece)
    {
        if (!held.test(piece))
            continue;
        const std::size_t offset = piece * pieceLength;
        // The last piece is shorter than the others. With 192 pieces of 16384 bytes less 1000,
        // piece 191 starts at 3129344 and has 15384 bytes left, so a full-length read would run
        // past the end.
        const std::size_t length = std::min<std::size_t>(pieceLength, metadata.GetFileLength() - offset);
        Utility::SimpleBuffer bytes(length);
        disk.Read(offset, bytes, 0, length);
        const std::string digest = Sha256(std::string(reinterpret_cast<const char*>(bytes.GetData()), length));
        // The hashes lie end to end in one buffer, so a piece's hash starts at its index times the
        // digest size: for SHA-256, piece 3 is at byte 96.
        if (std::memcmp(digest.data(), metadata.GetPieceHashes()->GetData() + piece * digest.size(), digest.size()) != 0)
            wrong.push_back(piece);
    }
    return wrong;
}

TEST(DriftwellDownloadCrash, AKilledDownloadResumesAndEveryPieceMarkedHeldIsRightOnDisk)
{
    Testing::DatabaseTestRoot();
    Testing::TemporaryDirectory folder;
    Testing::TestCertificates certificates(folder.String());
    Testing::NginxPeer nginx(certificates);
    const std::string content = Testing::DownloadCrashTestContent();
    nginx.AddFile("crash.bin", content);
    // The throttled location: sixteen pieces at a time take a quarter of a second,
    // so twenty kills land before the end.
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/slow/crash.bin";
    const Net::HttpUri fileUrl = *Net::HttpUri::Parse(url);
    const fs::path downloads = folder.Path() / "Downloads";
    fs::create_directories(downloads);
    const fs::path database = folder.Path() / "Files.sqc";
    const fs::path destination = folder.Path() / "copy.bin";
    const auto start = [&] {
        return std::unique_ptr<Testing::ChildProcess>(new Testing::ChildProcess(
            {Testing::SiblingExecutable("DriftwellChild").string(), "download", downloads.string(), database.string(),
             url, destination.string()},
            {}, Testing::ChildProcess::PipeOutput));
    };

    // The fixed seed repeats the same update counts and delays from run to run with the same
    // standard library. What the child is doing when the signal lands still varies.
    std::mt19937 random(20);
    Net::Driftwell::PieceBitset before;
    for (unsigned round = 0; round < 20; ++round)
    {
        const int updates = std::uniform_int_distribution<int>(1, 8)(random);
        const int delay = std::uniform_int_distribution<int>(0, 5000)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) + " us after " +
                     std::to_string(updates) + " updates");
        {
            const auto child = start();
            // The child must report exactly the count that the test read from the store after the
            // previous kill. In round 0 the bitmap is empty, so "start 0" is expected.
            ASSERT_EQ(child->ReadLine(), "start " + std::to_string(before.count()));
            for (int i = 0; i < updates; ++i)
                ASSERT_EQ(child->ReadLine().substr(0, 5), "held ") << "the download ended before its kill";
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            child->Signal(SIGKILL);
            // 128 plus the signal number, 137 here, shows that the child died from the kill and
            // did not finish by itself. Waiting also ensures that it no longer writes while the
            // test reads the store.
            ASSERT_EQ(child->Wait(), 128 + SIGKILL);
        }
        DriftwellPersistenceSQLite store(downloads.string(), database, Utility::SimpleBuffer());
        const Net::Driftwell::DownloadFileMetadataPtr metadata = store.GetMetadata(fileUrl);
        const Net::Driftwell::PieceBitset held = store.GetPieceBitmap(fileUrl);
        // HeldButWrong uses the bitmap's indexes for file offsets and for the hash list, so the
        // sizes must agree before it is called.
        ASSERT_EQ(held.size(), metadata->GetPieceCount());
        EXPECT_EQ(HeldButWrong(*metadata, held, store.GetFilePath(fileUrl)), std::vector<std::size_t>());
        // Before the first round there is no earlier state, and a bitmap of size zero could not be
        // matched bit by bit with held.
        if (!before.empty())
        {
            EXPECT_TRUE((before & ~held).none()) << "a piece held before the restart was lost";
        }
        // At least one "held" line was read before the kill, so a count that has not grown means
        // that a reported piece never reached the store.
        EXPECT_GT(held.count(), before.count()) << "the restart made no progress";
        before = held;
    }
    ASSERT_LT(before.count(), before.size()) << "nothing was left for the last run";

    const auto child = start();
    ASSERT_EQ(child->ReadLine(), "start " + std::to_string(before.count()));
    std::size_t updates = 0;
    std::string line;
    // Any other line ends the loop, an error or an empty one included. The check for "done" below
    // tells these apart from success.
    while ((line = child->ReadLine()).substr(0, 5) == "held ")
        ++updates;
    EXPECT_EQ(line, "done");
    EXPECT_EQ(child->Wait(), 0);
    // Only what was missing was fetched again.
    EXPECT_LE(updates, before.size() - before.count());
    EXPECT_TRUE(Sha256(Testing::ReadTextFile(destination.string())) == Sha256(content));
    std::printf("%zu of %zu pieces were left for the last run\n", before.size() - before.count(), before.size());
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
