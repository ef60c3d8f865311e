// Messages per second to build and to verify a typical ICE Binding request
// (USERNAME, PRIORITY, ICE-CONTROLLING, MESSAGE-INTEGRITY, FINGERPRINT), next to the
// same HMAC-SHA-1 and CRC-32 computed directly with OpenSSL and zlib on the same
// bytes in the same run, and the heap allocations per message. The ratio is our rate
// over the reference's (1.00: the message layer costs nothing beyond the digests).
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Support/AllocationCounter.h"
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

void VerifyRequest(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = Sample();
    const Tavrin::Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
    {
        const std::size_t accepted = IsStunPacket(view, 0, bytes.size(), true);
        const IStunMessagePtr message = boost::make_shared<StunMessage>(bytes.data(), 0, accepted);
        if (!StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(message, kKeyView))
            throw std::runtime_error("does not verify");
    }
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
    const Tavrin::Bench::RunResult* reference = runs.Find("RawHmacSha1AndCrc32");
    std::printf("\nICE Binding request of %zu bytes, against HMAC-SHA-1 + CRC-32 on the same bytes:\n",
                Sample().size());
    for (const char* name : {"BuildRequest", "VerifyRequest"})
    {
        const Tavrin::Bench::RunResult* ours = runs.Find(name);
        if (ours == nullptr || reference == nullptr)
            continue;
        const double rate = ours->Counter("items_per_second");
        const double referenceRate = reference->Counter("items_per_second");
        std::printf("%-14s %10.0f messages/s, reference %10.0f/s, ratio %.2f, %.1f allocations per message\n", name,
                    rate, referenceRate, rate / referenceRate, ours->Counter("allocations"));
    }
    benchmark::Shutdown();
    return 0;
}
