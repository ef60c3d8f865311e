// Inserts and point queries through the system's SQL statements next to the same
// statements made and run with the SQLite C API directly, on the same keyed
// (SQLCipher) database and connection, in the same run. At the end each of ours is
// printed as a ratio of its raw reference in operations per second (1.00 is no
// overhead). The database is written without waiting for the disk and each insert
// benchmark runs inside one transaction, so that the figures show the statement
// layers rather than the disk.
#include "Support/RunCollector.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Database/SQLite/SQLiteConnectionFactory.h"
#include "Utility/Logging/LogLevel.h"
#include "Utility/Logging/LoggingService.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace Tavrin::Database;

const int PointRows = 10000;
const std::string Value(64, 'v');

ISqlConnectionPtr& Connection()
{
    static ISqlConnectionPtr connection;
    return connection;
}

sqlite3* Native()
{
    return static_cast<sqlite3*>(Connection()->GetNativeHandle());
}

void Check(int result, int expected)
{
    if (result != expected)
        throw std::runtime_error("SQLite call failed with " + std::to_string(result));
}

sqlite3_stmt* Prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(Native(), sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr), SQLITE_OK);
    return statement;
}

void Run(const std::string& sql)
{
    Check(sqlite3_exec(Native(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

void Insert(benchmark::State& state)
{
    Run("DELETE FROM ours");
    Run("BEGIN");
    ISqlCommandPtr insert = Connection()->CreateCommand("INSERT INTO ours (k, v) VALUES (?, ?)");
    std::int64_t key = 0;
    for (auto _ : state)
    {
        insert->BindParameter(0, key++);
        insert->BindParameter(1, Value);
        benchmark::DoNotOptimize(insert->Execute(ExpectedRowCount::ExactlyOne));
    }
    Run("COMMIT");
    state.SetItemsProcessed(state.iterations());
}

void InsertRawApi(benchmark::State& state)
{
    Run("DELETE FROM raw");
    Run("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO raw (k, v) VALUES (?, ?)");
    std::int64_t key = 0;
    for (auto _ : state)
    {
        Check(sqlite3_bind_int64(insert, 1, key++), SQLITE_OK);
        Check(sqlite3_bind_text(insert, 2, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT), SQLITE_OK);
        Check(sqlite3_step(insert), SQLITE_DONE);
        const int changed = sqlite3_changes(Native());
        sqlite3_reset(insert);
        if (changed != 1)
            throw std::runtime_error("unexpected row count");
    }
    sqlite3_finalize(insert);
    Run("COMMIT");
    state.SetItemsProcessed(state.iterations());
}

// One prepared query, run again for each key: bound, stepped to its row, read, and
// stepped on to its end (which resets it).
void PointQuery(benchmark::State& state)
{
    ISqlQueryPtr query = Connection()->CreateQuery("SELECT v FROM points WHERE k = ?");
    std::int32_t key = 0;
    std::size_t read = 0;
    for (auto _ : state)
    {
        query->BindParameter(0, key);
        key = (key + 7919) % PointRows;
        query->Execute();
        read += query->GetString(0).size();
        query->Next();
    }
    benchmark::DoNotOptimize(read);
    state.SetItemsProcessed(state.iterations());
}

void PointQueryRawApi(benchmark::State& state)
{
    sqlite3_stmt* query = Prepare("SELECT v FROM points WHERE k = ?");
    int key = 0;
    std::size_t read = 0;
    for (auto _ : state)
    {
        Check(sqlite3_bind_int(query, 1, key), SQLITE_OK);
        key = (key + 7919) % PointRows;
        Check(sqlite3_step(query), SQLITE_ROW);
        const unsigned char* text = sqlite3_column_text(query, 0);
        read += std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(query, 0)))
                    .size();
        sqlite3_reset(query);
    }
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(read);
    state.SetItemsProcessed(state.iterations());
}

// As the download store works: each lookup prepares its statement and drops it.
void PreparedPointQuery(benchmark::State& state)
{
    std::int32_t key = 0;
    std::size_t read = 0;
    for (auto _ : state)
    {
        ISqlQueryPtr query = Connection()->CreateQuery("SELECT v FROM points WHERE k = ?");
        query->BindParameter(0, key);
        key = (key + 7919) % PointRows;
        query->Execute();
        read += query->GetString(0).size();
    }
    benchmark::DoNotOptimize(read);
    state.SetItemsProcessed(state.iterations());
}

void PreparedPointQueryRawApi(benchmark::State& state)
{
    int key = 0;
    std::size_t read = 0;
    for (auto _ : state)
    {
        sqlite3_stmt* query = Prepare("SELECT v FROM points WHERE k = ?");
        Check(sqlite3_bind_int(query, 1, key), SQLITE_OK);
        key = (key + 7919) % PointRows;
        Check(sqlite3_step(query), SQLITE_ROW);
        const unsigned char* text = sqlite3_column_text(query, 0);
        read += std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(query, 0)))
                    .size();
        sqlite3_finalize(query);
    }
    benchmark::DoNotOptimize(read);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Insert);
BENCHMARK(InsertRawApi);
BENCHMARK(PointQuery);
BENCHMARK(PointQueryRawApi);
BENCHMARK(PreparedPointQuery);
BENCHMARK(PreparedPointQueryRawApi);

void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& ours, const std::string& reference)
{
    const Tavrin::Bench::RunResult* mine = runs.Find(ours);
    const Tavrin::Bench::RunResult* raw = runs.Find(reference);
    if (mine == nullptr || raw == nullptr || raw->Counter("items_per_second") <= 0)
        return;
    std::printf("%-20s %10.0f /s, %-26s %10.0f /s, ratio %.2f\n", ours.c_str(), mine->Counter("items_per_second"),
                reference.c_str(), raw->Counter("items_per_second"),
                mine->Counter("items_per_second") / raw->Counter("items_per_second"));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The system's key part goes to a scratch root, never to the machine's own folders.
    const boost::filesystem::path root =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-bench-%%%%-%%%%");
    boost::filesystem::create_directories(root);
    ::setenv("TAVRIN_ROOT", root.c_str(), 1);
    // Logging as a running endpoint has it: at Info, so each statement only asks whether
    // Debug is written (unconfigured, the logger keeps every line).
    Tavrin::Utility::LoggingService::Instance()->Configure(Tavrin::Utility::LoggingModeConfigured,
                                                          Tavrin::Utility::LogLevel::Info, (root / "Logs").string(),
                                                          "Bench", 1 << 20, 1);
    Connection() = SQLite::SQLiteConnectionFactory::Instance()->Open(root / "Bench.sqc", Tavrin::Utility::SimpleBuffer());
    Run("PRAGMA synchronous = OFF");
    Run("CREATE TABLE ours (k INTEGER PRIMARY KEY, v TEXT)");
    Run("CREATE TABLE raw (k INTEGER PRIMARY KEY, v TEXT)");
    Run("CREATE TABLE points (k INTEGER PRIMARY KEY, v TEXT)");
    Run("BEGIN");
    sqlite3_stmt* fill = Prepare("INSERT INTO points VALUES (?, ?)");
    for (int k = 0; k < PointRows; ++k)
    {
        const std::string value = Value + std::to_string(k);
        Check(sqlite3_bind_int(fill, 1, k), SQLITE_OK);
        Check(sqlite3_bind_text(fill, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), SQLITE_OK);
        Check(sqlite3_step(fill), SQLITE_DONE);
        sqlite3_reset(fill);
    }
    sqlite3_finalize(fill);
    Run("COMMIT");

    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    std::printf("\nOperations per second against the SQLite C API on the same keyed database:\n");
    PrintRatio(runs, "Insert", "InsertRawApi");
    PrintRatio(runs, "PointQuery", "PointQueryRawApi");
    PrintRatio(runs, "PreparedPointQuery", "PreparedPointQueryRawApi");

    Connection().reset();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(root, ignored);
    benchmark::Shutdown();
    return 0;
}
