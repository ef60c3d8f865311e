// The download store and the disk file next to what they wrap, measured in the same run:
// - UpdatePieceBitmap of the store against the same UPDATE made with the SQLite C API
//   on the same keyed (SQLCipher) database and connection, the statement prepared and
//   dropped for every call as the store does, at 4,096 and 65,536 pieces; the whole
//   bitmap goes with every update, and SQLite writes the whole row again, the
//   metadata with its piece hashes included. The database is written without waiting for the
//   disk (synchronous off), so that the figures show the layers rather than the disk.
// - One piece written and flushed through the disk file against pwrite and fsync on a
//   file of the same size in the same folder.
// At the end each of ours is printed as a ratio of its reference in operations per
// second (1.00 is no overhead), once from the runs above and once as the median of
// alternating rounds, which is the steadier figure on a shared disk.
#include "Support/PairedRounds.h"
#include "Support/RunCollector.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Database/SQLite/SQLiteConnectionFactory.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Utility/Logging/LogLevel.h"
#include "Utility/Logging/LoggingService.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;

const std::size_t PieceLength = 256 * 1024;
const std::size_t PiecesOnDisk = 16;
const std::size_t PairedRounds = 21;
const char* const UpdateSql = "UPDATE DriftwellFile SET PieceBitmap = ? WHERE Uri = ?";

struct Setting
{
    boost::filesystem::path root;
    Database::ISqlConnectionPtr connection;
    boost::shared_ptr<Endpoint::DriftwellPersistenceSQLite> store;
};

Setting& Scene()
{
    static Setting setting;
    return setting;
}

sqlite3* Native()
{
    return static_cast<sqlite3*>(Scene().connection->GetNativeHandle());
}

void Check(int result, int expected)
{
    if (result != expected)
        throw std::runtime_error("SQLite call failed with " + std::to_string(result));
}

void Run(const std::string& sql)
{
    Check(sqlite3_exec(Native(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

// The URL of the record of a file of that many pieces, added on first use.
const Net::HttpUri& FileOf(std::size_t pieces)
{
    static std::map<std::size_t, Net::HttpUri> urls;
    const auto found = urls.find(pieces);
    if (found != urls.end())
        return found->second;
    const Net::HttpUri url = *Net::HttpUri::Parse("http://files.example/pieces-" + std::to_string(pieces));
    auto hashes = boost::make_shared<Utility::SimpleBuffer>(pieces * 20);
    std::memset(hashes->GetData(), 0, hashes->GetSize());
    Scene().store->Add(url, boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
                                L"file.bin", "application/octet-stream", pieces,
                                boost::posix_time::from_iso_string("20150701T130509"),
                                Utility::HashAlgorithmType::Sha1, 1, hashes, url, boost::none));
    return urls.emplace(pieces, url).first->second;
}

void Updated(benchmark::State& state, std::size_t pieces)
{
    const std::size_t bytes = (pieces + 7) / 8;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes_per_update"] = static_cast<double>(bytes);
}

// The store's update, count times, each flipping one more piece.
class StoreUpdates
{
public:
    explicit StoreUpdates(std::size_t pieces) : m_url(FileOf(pieces)), m_held(pieces) {}

    void operator()(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            m_held.flip(m_piece);
            m_piece = (m_piece + 7919) % m_held.size();
            Scene().store->UpdatePieceBitmap(m_url, m_held);
        }
    }

private:
    const Net::HttpUri& m_url;
    Net::Driftwell::PieceBitset m_held;
    std::size_t m_piece = 0;
};

// The same UPDATE through the C API, prepared and dropped for every call as the store does.
class RawApiUpdates
{
public:
    explicit RawApiUpdates(std::size_t pieces) : m_url(FileOf(pieces).ToString()), m_held((pieces + 7) / 8, 0), m_pieces(pieces) {}

    void operator()(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            m_held[m_piece / 8] ^= static_cast<unsigned char>(1u << (m_piece % 8));
            m_piece = (m_piece + 7919) % m_pieces;
            sqlite3_stmt* update = nullptr;
            Check(sqlite3_prepare_v2(Native(), UpdateSql, -1, &update, nullptr), SQLITE_OK);
            Check(sqlite3_bind_blob(update, 1, m_held.data(), static_cast<int>(m_held.size()), SQLITE_TRANSIENT),
                  SQLITE_OK);
            Check(sqlite3_bind_text(update, 2, m_url.data(), static_cast<int>(m_url.size()), SQLITE_TRANSIENT),
                  SQLITE_OK);
            Check(sqlite3_step(update), SQLITE_DONE);
            const int changed = sqlite3_changes(Native());
            sqlite3_finalize(update);
            if (changed != 1)
                throw std::runtime_error("unexpected row count");
        }
    }

private:
    std::string m_url;
    std::vector<unsigned char> m_held;
    std::size_t m_pieces;
    std::size_t m_piece = 0;
};

void UpdatePieceBitmap(benchmark::State& state)
{
    const std::size_t pieces = static_cast<std::size_t>(state.range(0));
    StoreUpdates updates(pieces);
    for (auto _ : state)
        updates(1);
    Updated(state, pieces);
}

void UpdatePieceBitmapRawApi(benchmark::State& state)
{
    const std::size_t pieces = static_cast<std::size_t>(state.range(0));
    RawApiUpdates updates(pieces);
    for (auto _ : state)
        updates(1);
    Updated(state, pieces);
}

std::vector<char> PieceBytes()
{
    std::vector<char> bytes(PieceLength);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131);
    return bytes;
}

// Both files hold their pieces before the timing starts, so that each write replaces
// bytes on disk rather than growing the file.
void Prefill(const std::string& path)
{
    const std::vector<char> piece = PieceBytes();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    for (std::size_t i = 0; i < PiecesOnDisk; ++i)
        if (::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(i * PieceLength)) !=
            static_cast<ssize_t>(piece.size()))
            throw std::runtime_error("cannot write " + path);
    ::fsync(fd);
    ::close(fd);
}

boost::filesystem::path Prefilled(const char* name)
{
    const boost::filesystem::path path = Scene().root / name;
    Prefill(path.string());
    return path;
}

void WrittenPieces(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PieceLength));
}

// One piece written and flushed through the disk file, count times, round the file's pieces.
class DiskFileWrites
{
public:
    DiskFileWrites()
        : m_piece(PieceBytes()),
          m_file(Prefilled("ours.bin"), boost::posix_time::from_iso_string("20150701T130509"))
    {
        m_file.OpenForWriting();
    }
    ~DiskFileWrites() { m_file.Close(); }
    DiskFileWrites(const DiskFileWrites&) = delete;
    DiskFileWrites& operator=(const DiskFileWrites&) = delete;

    void operator()(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            m_file.Write(m_next * PieceLength, Utility::ConstBufferDescriptor(m_piece.data(), m_piece.size()), 0,
                         m_piece.size());
            m_file.Flush();
            m_next = (m_next + 1) % PiecesOnDisk;
        }
    }

private:
    std::vector<char> m_piece;
    Net::Driftwell::DriftwellDiskFile m_file;
    std::size_t m_next = 0;
};

// pwrite and fsync of the same bytes on a file of the same size in the same folder.
class PwriteWrites
{
public:
    PwriteWrites() : m_piece(PieceBytes()), m_path(Prefilled("raw.bin").string())
    {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + m_path);
    }
    ~PwriteWrites() { ::close(m_fd); }
    PwriteWrites(const PwriteWrites&) = delete;
    PwriteWrites& operator=(const PwriteWrites&) = delete;

    void operator()(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            if (::pwrite(m_fd, m_piece.data(), m_piece.size(), static_cast<off_t>(m_next * PieceLength)) !=
                    static_cast<ssize_t>(m_piece.size()) ||
                ::fsync(m_fd) != 0)
                throw std::runtime_error("cannot write " + m_path);
            m_next = (m_next + 1) % PiecesOnDisk;
        }
    }

private:
    std::vector<char> m_piece;
    std::string m_path;
    int m_fd = -1;
    std::size_t m_next = 0;
};

void WritePiece(benchmark::State& state)
{
    DiskFileWrites writes;
    for (auto _ : state)
        writes(1);
    WrittenPieces(state);
}

void WritePiecePwrite(benchmark::State& state)
{
    PwriteWrites writes;
    for (auto _ : state)
        writes(1);
    WrittenPieces(state);
}

// Wall-clock rates: the disk's waits are the larger part of both.
BENCHMARK(UpdatePieceBitmap)->Arg(4096)->Arg(65536)->UseRealTime()->MinTime(3);
BENCHMARK(UpdatePieceBitmapRawApi)->Arg(4096)->Arg(65536)->UseRealTime()->MinTime(3);
BENCHMARK(WritePiece)->UseRealTime()->MinTime(3);
BENCHMARK(WritePiecePwrite)->UseRealTime()->MinTime(3);

void PrintRatio(const Bench::RunCollector& runs, const std::string& ours, const std::string& reference)
{
    const Bench::RunResult* mine = runs.Find(ours);
    const Bench::RunResult* raw = runs.Find(reference);
    if (mine == nullptr || raw == nullptr || raw->Counter("items_per_second") <= 0)
        return;
    std::printf("%-48s %8.0f /s, %-54s %8.0f /s, ratio %.2f", ours.c_str(), mine->Counter("items_per_second"),
                reference.c_str(), raw->Counter("items_per_second"),
                mine->Counter("items_per_second") / raw->Counter("items_per_second"));
    if (mine->Counter("bytes_per_update") > 0)
        std::printf(", %.0f bytes per update", mine->Counter("bytes_per_update"));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The system's key part goes to a scratch root, never to the machine's own folders.
    Setting& setting = Scene();
    setting.root = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-bench-%%%%-%%%%");
    boost::filesystem::create_directories(setting.root / "Downloads");
    ::setenv("TAVRIN_ROOT", setting.root.c_str(), 1);
    // Logging as a running endpoint has it: at Info, so each statement only asks whether
    // Debug is written.
    Utility::LoggingService::Instance()->Configure(Utility::LoggingModeConfigured, Utility::LogLevel::Info,
                                                   (setting.root / "Logs").string(), "Bench", 1 << 20, 1);
    setting.connection =
        Database::SQLite::SQLiteConnectionFactory::Instance()->Open(setting.root / "Files.sqc", Utility::SimpleBuffer());
    Run("PRAGMA synchronous = OFF");
    setting.store = boost::make_shared<Endpoint::DriftwellPersistenceSQLite>((setting.root / "Downloads").string(),
                                                                             setting.connection);

    Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    std::printf("\nOperations per second against their references in the same run:\n");
    PrintRatio(runs, "UpdatePieceBitmap/4096/min_time:3.000/real_time", "UpdatePieceBitmapRawApi/4096/min_time:3.000/real_time");
    PrintRatio(runs, "UpdatePieceBitmap/65536/min_time:3.000/real_time", "UpdatePieceBitmapRawApi/65536/min_time:3.000/real_time");
    PrintRatio(runs, "WritePiece/min_time:3.000/real_time", "WritePiecePwrite/min_time:3.000/real_time");

    // The figures that decide the goals: the two sides alternate in short rounds, so that a
    // disk busy with someone else's writes for a while falls on both.
    std::printf("\nThe same, in alternating rounds of each against its reference:\n");
    for (const std::size_t pieces : {std::size_t(4096), std::size_t(65536)})
    {
        const std::string name = "UpdatePieceBitmap/" + std::to_string(pieces);
        Bench::PrintPaired(name.c_str(), Bench::MeasurePaired(StoreUpdates(pieces), RawApiUpdates(pieces), PairedRounds),
                           0.9);
    }
    {
        DiskFileWrites ours;
        PwriteWrites reference;
        Bench::PrintPaired("WritePiece", Bench::MeasurePaired(std::ref(ours), std::ref(reference), PairedRounds), 0.9);
    }

    setting.store.reset();
    setting.connection.reset();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(setting.root, ignored);
    benchmark::Shutdown();
    return 0;
}
