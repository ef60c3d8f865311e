// Connectivity-check requests through the ICE STUN layers: made by the Binding
// request factory, signed by the client's short-term authenticator and
// fingerprinter, received as bytes and verified by the server's layers, answered,
// and the signed answer verified by the client, which completes the check. The
// reference is the digest work that this round trip cannot do without, done directly
// with OpenSSL and zlib on the same bytes: HMAC-SHA-1 and CRC-32 of the request and
// of the answer, each once to sign and once to verify.

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceBindingRequestFactory.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceStunStacks.h"
#include "Net/Stun/StunPacket.h"
#include "Support/AllocationCounter.h"
#include "Support/RunCollector.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;

const char* const LocalPassword = "ZKyp0Gw3MLTSDFGxmkXd5Lxz";
const char* const RemotePassword = "pR1sw0rdFr0mThePeer01234";

// Both agents of one check: ours sends, the peer (the same stacks with the
// credentials the other way round) answers.
struct CheckRoundTrip
{
    CheckRoundTrip()
        : ours(boost::make_shared<IceCredentialsManager>("a8Kx", LocalPassword)),
          theirs(boost::make_shared<IceCredentialsManager>("3fQz", RemotePassword)), client(service, ours),
          server(peerService, theirs)
    {
        ours->SetRemoteCredentials("3fQz", RemotePassword);
        theirs->SetRemoteCredentials("a8Kx", LocalPassword);
        server.recordRequests = false;
        const auto local = boost::make_shared<IceCandidatePriorityLocalPreferences>();
        local->Add(Testing::Address("10.0.0.1"), 100);
        factory = boost::make_shared<IceBindingRequestFactory>(
            boost::make_shared<IceCandidatePriorityCalculator>(IceCandidatePriorityTypePreferences::CreateForMode(3),
                                                               local),
            IceAgentRole::Controlling, 0x932ff9b151263b36ULL);
        pair = boost::make_shared<IceCandidatePair>(
            Testing::UdpHost("10.0.0.1", 5000, 0x7D7F00FF, boost::make_shared<Testing::FakeIceCandidateManager>()),
            Testing::RemoteUdp("10.0.0.2", 6000, 0x6E0000FF), 0x7D7F00FF, IceAgentRole::Controlling);
        pair->SetUseCandidate();
        peerTransport = Stun::StunTransportId(pair->GetTransportId().remote, pair->GetTransportId().local);
        completion = [this](const Stun::StunRequestResult& result) {
            if (result.kind == Stun::StunRequestResultKind::Success)
                ++succeeded;
        };
    }

    // A message as the other side's transport hands it over: parsed from bytes.
    static Stun::IStunMessagePtr Receive(const Stun::IStunMessagePtr& sent)
    {
        const Utility::ConstBufferDescriptor wire = sent->GetWireBytes();
        const std::size_t length = Stun::IsStunPacket(wire, 0, wire.size, true);
        if (length == 0)
            throw std::runtime_error("not a STUN packet");
        return boost::make_shared<Stun::StunMessage>(wire.data, 0, length);
    }

    // One check; the request and answer as they went out.
    void Run(Stun::IStunMessagePtr* request = nullptr, Stun::IStunMessagePtr* answer = nullptr)
    {
        const unsigned before = succeeded;
        const Stun::IStunMessagePtr sent = client.Send(pair->GetTransportId(), factory->CreateBindingRequest(pair),
                                                       completion);
        if (!sent)
            throw std::runtime_error("no request left the client");
        const Stun::IStunMessagePtr response = server.Answer(peerTransport, Receive(sent));
        if (!response || response->GetClass() != Stun::StunMessageClass::SuccessResponse)
            throw std::runtime_error("the server refused the request");
        client.manager->OnStunMessage(pair->GetTransportId(), Receive(response));
        service.restart();
        service.poll();
        if (succeeded != before + 1)
            throw std::runtime_error("the check did not succeed");
        if (request)
            *request = sent;
        if (answer)
            *answer = response;
    }

    // The client's posted work runs here, by poll on this thread. The peer's server
    // answers inline and posts nothing; its own context keeps its expiry timer, and
    // with it the socket reactor that each poll would otherwise ask, away from ours.
    boost::asio::io_context service;
    boost::asio::io_context peerService;
    boost::shared_ptr<IceCredentialsManager> ours;
    boost::shared_ptr<IceCredentialsManager> theirs;
    Testing::IceClientStack client;
    Testing::IceServerStack server;
    boost::shared_ptr<IceBindingRequestFactory> factory;
    IIceCandidatePairPtr pair;
    Stun::StunTransportId peerTransport;
    Stun::StunRequestCompletion completion;
    unsigned succeeded = 0;
};

void CountAllocations(benchmark::State& state, std::uint64_t before)
{
    const std::uint64_t allocations = Tavrin::Bench::AllocationCount().load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void CheckThroughTheLayers(benchmark::State& state)
{
    CheckRoundTrip trip;
    trip.Run();
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
        trip.Run();
    CountAllocations(state, before);
}

// HMAC-SHA-1 over a message's bytes before MESSAGE-INTEGRITY and CRC-32 over those
// before FINGERPRINT (both are the last two attributes of what the layers send).
class DirectDigests
{
public:
    DirectDigests(const char* key, const Stun::IStunMessagePtr& message) : m_key(key)
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_context = EVP_MAC_CTX_new(m_mac);
        char digest[] = "SHA1";
        m_params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
        m_params[1] = OSSL_PARAM_construct_end();
        if (EVP_MAC_init(m_context, reinterpret_cast<const unsigned char*>(m_key.data()), m_key.size(), m_params) != 1)
            throw std::runtime_error("EVP_MAC_init");
        const Utility::ConstBufferDescriptor wire = message->GetWireBytes();
        m_bytes.assign(wire.data, wire.data + wire.size);
    }
    ~DirectDigests()
    {
        EVP_MAC_CTX_free(m_context);
        EVP_MAC_free(m_mac);
    }

    void Run()
    {
        unsigned char out[20];
        std::size_t length = 0;
        if (EVP_MAC_init(m_context, nullptr, 0, nullptr) != 1 ||
            EVP_MAC_update(m_context, m_bytes.data(), m_bytes.size() - 32) != 1 ||
            EVP_MAC_final(m_context, out, &length, sizeof out) != 1)
            throw std::runtime_error("EVP_MAC");
        benchmark::DoNotOptimize(out);
        const uLong crc = crc32(crc32(0, nullptr, 0), m_bytes.data(), static_cast<uInt>(m_bytes.size() - 8));
        benchmark::DoNotOptimize(crc);
    }

private:
    std::string m_key;
    EVP_MAC* m_mac;
    EVP_MAC_CTX* m_context;
    OSSL_PARAM m_params[2];
    std::vector<std::uint8_t> m_bytes;
};

void DirectHmacSha1AndCrc32(benchmark::State& state)
{
    CheckRoundTrip trip;
    Stun::IStunMessagePtr request;
    Stun::IStunMessagePtr answer;
    trip.Run(&request, &answer);
    // The request is signed with the peer's password, the answer with its own.
    DirectDigests requestDigests(RemotePassword, request);
    DirectDigests answerDigests(RemotePassword, answer);
    const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
    for (auto _ : state)
    {
        requestDigests.Run(); // signed
        requestDigests.Run(); // verified
        answerDigests.Run();
        answerDigests.Run();
    }
    CountAllocations(state, before);
}

BENCHMARK(CheckThroughTheLayers);
BENCHMARK(DirectHmacSha1AndCrc32);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    const Tavrin::Bench::RunResult* ours = runs.Find("CheckThroughTheLayers");
    const Tavrin::Bench::RunResult* reference = runs.Find("DirectHmacSha1AndCrc32");
    if (ours != nullptr && reference != nullptr)
    {
        const double rate = ours->Counter("items_per_second");
        const double referenceRate = reference->Counter("items_per_second");
        std::printf("\nICE Binding requests built, signed, verified, answered and the answer verified through the "
                    "layers,\nagainst HMAC-SHA-1 + CRC-32 of the same request and answer bytes, each to sign and "
                    "to verify:\n%10.0f requests/s, reference %10.0f/s, ratio %.2f (goal 0.50), %.1f allocations "
                    "per request\n",
                    rate, referenceRate, rate / referenceRate, ours->Counter("allocations"));
    }
    benchmark::Shutdown();
    return 0;
}
