// SHA-256 and HMAC-SHA-256 throughput of the system's digest objects next to
// OpenSSL's EVP interface used directly on the same buffer (a context made once and
// restarted for each digest, the fastest way to call it), in the same run. At the
// end, each of ours is printed as a ratio of its raw reference (1.00 is no overhead),
// from short rounds of ours and the reference's that alternate at each size: the
// median round's ratio, with the lowest and highest beside it. (Separate runs a second
// apart, even best of three, moved the ratio by a tenth with the machine's load.)
#include "Support/PairedRounds.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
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

const std::size_t kSizes[] = {64, 1024, 16 * 1024, 1024 * 1024};

// Each side makes one 32-byte digest of size bytes with Once; Repeated below makes it a
// callable of a count.
struct OursSha256
{
    explicit OursSha256(std::size_t size) : size(size) {}
    void Once(unsigned char* out) { digest.Compute(Buffer().data(), size, out, 32); }
    std::size_t size;
    Tavrin::Utility::HashAlgorithmSha256OpenSsl digest;
};

struct RawSha256
{
    explicit RawSha256(std::size_t size)
        : size(size), md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context(EVP_MD_CTX_new())
    {
        Check(md != nullptr && context != nullptr);
    }
    ~RawSha256()
    {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
    RawSha256(const RawSha256&) = delete;
    RawSha256& operator=(const RawSha256&) = delete;
    void Once(unsigned char* out)
    {
        Check(EVP_DigestInit_ex2(context, md, nullptr) == 1 && EVP_DigestUpdate(context, Buffer().data(), size) == 1
              && EVP_DigestFinal_ex(context, out, nullptr) == 1);
    }
    std::size_t size;
    EVP_MD* md;
    EVP_MD_CTX* context;
};

struct OursHmacSha256
{
    explicit OursHmacSha256(std::size_t size) : size(size), hmac(kKey, sizeof kKey) {}
    void Once(unsigned char* out) { hmac.Compute(Buffer().data(), size, out, 32); }
    std::size_t size;
    Tavrin::Utility::HmacAlgorithmSha256OpenSsl hmac;
};

struct RawHmacSha256
{
    explicit RawHmacSha256(std::size_t size) : size(size), mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr))
    {
        context = EVP_MAC_CTX_new(mac);
        char digestName[] = "SHA256";
        OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                   OSSL_PARAM_construct_end()};
        // Keyed once; each digest restarts from the prepared key.
        Check(EVP_MAC_init(context, kKey, sizeof kKey, parameters) == 1);
    }
    ~RawHmacSha256()
    {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
    RawHmacSha256(const RawHmacSha256&) = delete;
    RawHmacSha256& operator=(const RawHmacSha256&) = delete;
    void Once(unsigned char* out)
    {
        Check(EVP_MAC_init(context, nullptr, 0, nullptr) == 1 && EVP_MAC_update(context, Buffer().data(), size) == 1
              && EVP_MAC_final(context, out, nullptr, 32) == 1);
    }
    std::size_t size;
    EVP_MAC* mac;
    EVP_MAC_CTX* context = nullptr;
};

// A side as a callable of a count: that many digests.
template <class Side>
struct Repeated : Side
{
    using Side::Side;
    void operator()(std::size_t count)
    {
        unsigned char out[32];
        for (std::size_t i = 0; i < count; ++i)
        {
            Side::Once(out);
            benchmark::DoNotOptimize(out);
        }
    }
};

// Google Benchmark's own figures of each side alone, for the record.
template <class Side>
void Run(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Repeated<Side> side(size);
    for (auto _ : state)
        side(1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Alternating rounds of ours and the reference at each size; goal: the ratio the path
// must reach at every size, or null when it has none.
template <class Ours, class Reference>
void PrintPairedBySize(const char* ours, const char* reference, const char* goal)
{
    const std::size_t rounds = 15;
    for (const std::size_t size : kSizes)
    {
        Repeated<Ours> oursSide(size);
        Repeated<Reference> referenceSide(size);
        const Tavrin::Bench::PairedResult paired =
            Tavrin::Bench::MeasurePaired(std::ref(oursSide), std::ref(referenceSide), rounds, 0.04);
        std::printf("%-10s %8zu bytes: %8.1f MB/s, %-16s %8.1f MB/s, median ratio %.2f (rounds %.2f-%.2f)%s%s\n",
                    ours, size, paired.oursRate.median * size / 1e6, reference,
                    paired.referenceRate.median * size / 1e6, paired.ratio.median, paired.ratio.lowest,
                    paired.ratio.highest, goal ? ", goal >= " : "", goal ? goal : "");
    }
}

BENCHMARK_TEMPLATE(Run, OursSha256)->Name("Sha256")->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);
BENCHMARK_TEMPLATE(Run, RawSha256)->Name("Sha256RawEvp")->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);
BENCHMARK_TEMPLATE(Run, OursHmacSha256)->Name("HmacSha256")->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);
BENCHMARK_TEMPLATE(Run, RawHmacSha256)->Name("HmacSha256RawEvp")->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Made before any run, so that no run times the making of its input.
    Buffer();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nThroughput (MB/s = 10^6 bytes per second, medians) against raw EVP on the same buffer, "
                "alternating rounds:\n");
    PrintPairedBySize<OursSha256, RawSha256>("Sha256", "Sha256RawEvp", "0.95");
    PrintPairedBySize<OursHmacSha256, RawHmacSha256>("HmacSha256", "HmacSha256RawEvp", nullptr);
    benchmark::Shutdown();
    return 0;
}
