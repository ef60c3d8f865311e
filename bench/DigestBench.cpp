// SHA-256 and HMAC-SHA-256 throughput of the system's digest objects next to
// OpenSSL's EVP interface used directly on the same buffer (a context made once and
// restarted for each digest, the fastest way to call it), in the same run. At the
// end, each of ours is printed as a ratio of its raw reference (1.00 is no overhead).
#include "Support/RunCollector.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<unsigned char>& Buffer()
{
    static const std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> bytes(1 << 20);
        std::mt19937 engine(42);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(engine());
        return bytes;
    }();
    return buffer;
}

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void Check(bool ok)
{
    if (!ok)
        throw std::runtime_error("OpenSSL call failed");
}

void Sha256(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Tavrin::Utility::HashAlgorithmSha256OpenSsl digest;
    unsigned char out[32];
    for (auto _ : state)
    {
        digest.Compute(Buffer().data(), size, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Sha256RawEvp(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char out[32];
    for (auto _ : state)
    {
        Check(EVP_DigestInit_ex2(context, md, nullptr) == 1 && EVP_DigestUpdate(context, Buffer().data(), size) == 1
              && EVP_DigestFinal_ex(context, out, nullptr) == 1);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void HmacSha256(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Tavrin::Utility::HmacAlgorithmSha256OpenSsl hmac(kKey, sizeof kKey);
    unsigned char out[32];
    for (auto _ : state)
    {
        hmac.Compute(Buffer().data(), size, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void HmacSha256RawEvp(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA256";
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                               OSSL_PARAM_construct_end()};
    // Keyed once; each digest restarts from the prepared key.
    Check(EVP_MAC_init(context, kKey, sizeof kKey, parameters) == 1);
    unsigned char out[32];
    for (auto _ : state)
    {
        Check(EVP_MAC_init(context, nullptr, 0, nullptr) == 1 && EVP_MAC_update(context, Buffer().data(), size) == 1
              && EVP_MAC_final(context, out, nullptr, sizeof out) == 1);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Each of ours runs right beside its reference at the same size, three times over in
// turn, and the best of each is kept: a change of the machine's load between two runs
// far apart would otherwise show as a difference between the two.
void RegisterInTurn()
{
    const long sizes[] = {64, 1024, 16 * 1024, 1024 * 1024};
    const std::pair<const char*, void (*)(benchmark::State&)> pairs[][2] = {
        {{"Sha256", Sha256}, {"Sha256RawEvp", Sha256RawEvp}},
        {{"HmacSha256", HmacSha256}, {"HmacSha256RawEvp", HmacSha256RawEvp}},
    };
    for (const auto& pair : pairs)
        for (const long size : sizes)
            for (int round = 0; round < 3; ++round)
                for (int side = 0; side < 2; ++side)
                {
                    // The reference first every other round.
                    const auto& [name, function] = pair[(side + round) % 2];
                    benchmark::RegisterBenchmark(name, function)->Arg(size);
                }
}

// Keeps the fastest of the runs of each name.
class BestRunCollector : public Tavrin::Bench::RunCollector
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::map<std::string, Tavrin::Bench::RunResult> previous;
        for (const Run& run : runs)
            if (const Tavrin::Bench::RunResult* found = Find(run.benchmark_name()))
                previous[run.benchmark_name()] = *found;
        RunCollector::ReportRuns(runs);
        for (const auto& [name, result] : previous)
            if (Find(name)->Counter("bytes_per_second") < result.Counter("bytes_per_second"))
                Restore(name, result);
    }
};

// goal: the ratio the path must reach at every size, or null when it has none.
void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& ours, const std::string& reference,
                const char* goal)
{
    // By buffer size, smallest first.
    std::map<long, std::pair<double, double>> bySize;
    for (const auto& [name, result] : runs.Results())
    {
        if (name.rfind(ours + "/", 0) != 0)
            continue;
        const std::string size = name.substr(ours.size());
        const Tavrin::Bench::RunResult* ref = runs.Find(reference + size);
        if (ref != nullptr && ref->Counter("bytes_per_second") > 0)
            bySize[std::stol(size.substr(1))] = {result.Counter("bytes_per_second"), ref->Counter("bytes_per_second")};
    }
    for (const auto& [size, rates] : bySize)
        std::printf("%-10s %8ld bytes: %8.1f MB/s, %-16s %8.1f MB/s, ratio %.2f%s%s%s\n", ours.c_str(), size,
                    rates.first / 1e6, reference.c_str(), rates.second / 1e6, rates.first / rates.second,
                    goal ? " (goal " : "", goal ? goal : "", goal ? ")" : "");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Made before any run, so that no run times the making of its input.
    Buffer();
    RegisterInTurn();
    BestRunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    std::printf("\nThroughput (MB/s = 10^6 bytes per second) against raw EVP on the same buffer:\n");
    PrintRatio(runs, "Sha256", "Sha256RawEvp", "0.95");
    PrintRatio(runs, "HmacSha256", "HmacSha256RawEvp", nullptr);
    benchmark::Shutdown();
    return 0;
}
