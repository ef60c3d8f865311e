// Messages per second to build and to verify a typical ICE Binding request
// (USERNAME, PRIORITY, ICE-CONTROLLING, MESSAGE-INTEGRITY, FINGERPRINT), next to the
// same HMAC-SHA-1 and CRC-32 computed directly with OpenSSL and zlib on the same
// bytes in the same run, and the heap allocations per message. The ratio is our rate
// over the reference's (1.00: the message layer costs nothing beyond the digests),
// measured in short rounds of ours and the reference's that alternate, the median
// round's ratio printed with the lowest and highest: a machine whose load changes
// between two runs a second apart would otherwise move the ratio by a third.
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Support/AllocationCounter.h"
#include "Support/PairedRounds.h"
#include "Support/RunCollector.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using namespace Tavrin::Net::Stun;

const std::string kKey = "ZKyp0Gw3MLTSDFGxmkXd5Lxz"; // a 24-character ICE password
const Tavrin::Utility::ConstBufferDescriptor kKeyView(kKey.data(), kKey.size());

IStunMessagePtr Build()
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    userName.SetValue("a8Kx:3fQz");
    message->AddAttribute(userName);
    Tavrin::Net::Ice::StunAttributeSerializerPriority& priority =
        *Tavrin::Net::Ice::StunAttributeSerializerPriority::Instance();
    priority.SetValue(1853824767);
    message->AddAttribute(priority);
    Tavrin::Net::Ice::StunAttributeSerializerIceControlling& controlling =
        *Tavrin::Net::Ice::StunAttributeSerializerIceControlling::Instance();
    controlling.SetValue(0x932ff9b151263b36ULL);
    message->AddAttribute(controlling);
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(message, kKeyView);
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    return message;
}

const std::vector<std::uint8_t>& Sample()
{
    static const std::vector<std::uint8_t> bytes = [] {
        const IStunMessagePtr message = Build();
        const Tavrin::Utility::ConstBufferDescriptor wire = message->GetWireBytes();
        return std::vector<std::uint8_t>(wire.data, wire.data + wire.size);
    }();
    return bytes;
}

void CountAllocations(benchmark::State& state, std::uint64_t before)
{
    const std::uint64_t allocations = Tavrin::Bench::AllocationCount().load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void BuildRequest(benchmark::State& state)
{
    Build();
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
    {
        const IStunMessagePtr message = Build();
        benchmark::DoNotOptimize(message->GetWireBytes().data);
    }
    CountAllocations(state, before);
}

// The received request checked as the transports do: the packet test with its
// FINGERPRINT, the message made of the bytes, its MESSAGE-INTEGRITY verified.
void Verify(const std::vector<std::uint8_t>& bytes)
{
    const Tavrin::Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
    const std::size_t accepted = IsStunPacket(view, 0, bytes.size(), true);
    const IStunMessagePtr message = boost::make_shared<StunMessage>(bytes.data(), 0, accepted);
    if (!StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(message, kKeyView))
        throw std::runtime_error("does not verify");
}

void VerifyRequest(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = Sample();
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
        Verify(bytes);
    CountAllocations(state, before);
}

// HMAC-SHA-1 over the bytes before MESSAGE-INTEGRITY (length field adjusted as the
// integrity needs it) and CRC-32 over the bytes before FINGERPRINT: the digests alone.
struct RawDigests
{
    RawDigests()
    {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        context = EVP_MAC_CTX_new(mac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size(), params) != 1)
            throw std::runtime_error("EVP_MAC_init");
        const std::vector<std::uint8_t>& bytes = Sample();
        integrityInput.assign(bytes.begin(), bytes.end() - 32);
        integrityInput[3] = static_cast<std::uint8_t>(integrityInput.size() - 20 + 24);
        fingerprintInput.assign(bytes.begin(), bytes.end() - 8);
    }
    ~RawDigests()
    {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
    void Run(unsigned char* out)
    {
        std::size_t length = 0;
        if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1 ||
            EVP_MAC_update(context, integrityInput.data(), integrityInput.size()) != 1 ||
            EVP_MAC_final(context, out, &length, 20) != 1)
            throw std::runtime_error("EVP_MAC");
        const uLong crc =
            crc32(crc32(0, nullptr, 0), fingerprintInput.data(), static_cast<uInt>(fingerprintInput.size()));
        benchmark::DoNotOptimize(crc);
    }

    EVP_MAC* mac;
    EVP_MAC_CTX* context;
    std::vector<std::uint8_t> integrityInput;
    std::vector<std::uint8_t> fingerprintInput;
};

void RawHmacSha1AndCrc32(benchmark::State& state)
{
    RawDigests digests;
    unsigned char out[20];
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
    {
        digests.Run(out);
        benchmark::DoNotOptimize(out);
    }
    CountAllocations(state, before);
}

BENCHMARK(BuildRequest);
BENCHMARK(VerifyRequest);
BENCHMARK(RawHmacSha1AndCrc32);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);

    RawDigests digests;
    unsigned char out[20];
    const auto reference = [&digests, &out](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
        {
            digests.Run(out);
            benchmark::DoNotOptimize(out);
        }
    };
    const auto build = [](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
        {
            const IStunMessagePtr message = Build();
            benchmark::DoNotOptimize(message->GetWireBytes().data);
        }
    };
    const auto verify = [](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            Verify(Sample());
    };
    const std::size_t rounds = 21;
    std::printf("\nICE Binding request of %zu bytes, against HMAC-SHA-1 + CRC-32 on the same bytes "
                "(alternating rounds):\n",
                Sample().size());
    const struct
    {
        const char* name;
        std::function<void(std::size_t)> ours;
        double goal;
    } paths[] = {{"BuildRequest", build, 0.7}, {"VerifyRequest", verify, 0.8}};
    for (const auto& path : paths)
    {
        const Tavrin::Bench::PairedResult paired =
            Tavrin::Bench::MeasurePaired(path.ours, std::function<void(std::size_t)>(reference), rounds, 0.05);
        const Tavrin::Bench::RunResult* ours = runs.Find(path.name);
        std::printf("%-14s %10.0f messages/s, reference %10.0f/s (medians), median ratio %.2f (rounds %.2f-%.2f), "
                    "goal >= %.2f; %.1f allocations per message (goal <= 1)\n",
                    path.name, paired.oursRate.median, paired.referenceRate.median, paired.ratio.median,
                    paired.ratio.lowest, paired.ratio.highest, path.goal,
                    ours != nullptr ? ours->Counter("allocations") : -1.0);
    }
    benchmark::Shutdown();
    return 0;
}
