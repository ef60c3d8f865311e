// Transactions per second through the incoming processor and the transaction
// manager: requests expecting a result go out through the frame writer over an
// in-memory loopback channel to a peer endpoint connection that answers each with a
// result, which comes back through the frame reader, the processor and the
// manager to the requester's result handler. The reference is the bare frame cost
// of the same two messages in the same run: encoding the request and the result
// frames and parsing them again, record by record, with no I/O service, no
// dispatch and no transaction. The ratio printed at the end is
// transactions / bare encode-decode round trips per second.

#include "Support/RunCollector.h"

#include "Endpoint/Connection/EndpointConnection.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Dispatch/EndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Endpoint/Dispatch/EndpointTransactionManager.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "IO/Channels/IMessageChannel.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

namespace {

using namespace Tavrin;
using namespace Tavrin::Endpoint;

// Must name the same address as the network configuration built in Transactions ("agent-1", "1"),
// so both benchmarks put headers for the same two endpoints on the wire.
const EndpointAddress kUs(EndpointAddressType::Multi, "agent-1", "1");
const EndpointAddress kPeer(EndpointAddressType::Multi, "peer", "2");
const std::string kContent(200, 'c');
// Requests issued per timed iteration of Transactions. It also scales the item count there, so
// changing it keeps the per-second figure in transactions.
const std::size_t kBatch = 1000;

// One end of an in-memory message channel pair; completions are posted.
class LoopbackMessageChannel : public IO::Channels::IMessageChannel
{
public:
    explicit LoopbackMessageChannel(IO::io_service& service) : IMessageChannel("[Loopback BENCHBEN] "), m_service(service) {}

    // The link is a plain pointer that owns nothing, so both ends have to be kept alive by the
    // caller. Each end needs its own call before its first write, because writing goes straight
    // through m_peer.
    void Connect(LoopbackMessageChannel* peer) { m_peer = peer; }

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 1; }
    std::size_t GetMaxMessageSizeImpl() override { return std::numeric_limits<std::size_t>::max(); }

    // Holds one outstanding read: buffer and handler are stored first and then matched against the
    // inbox, so a message that arrived before the read was asked for is delivered at once.
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        m_readBuffer = buffer;
        m_readHandler = handler;
        TryRead();
    }
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // The bytes are copied into the peer's inbox before this returns, so the delivery never
        // refers to the writer's buffer again. The completion captures the size alone for the same
        // reason.
        m_peer->m_inbox.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
        m_peer->TryRead();
        const std::size_t size = buffer.size();
        boost::asio::post(m_service, [handler, size] { handler(boost::system::error_code(), size); });
    }
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        boost::asio::post(m_service, [handler] { handler(boost::system::error_code()); });
    }
    void CloseImpl() override {}
    void AbortImpl() override {}

    // Called from both sides, when a read is asked for and when a message is written, and acts
    // only once both are present. Either may therefore come first. One call hands over one whole
    // message; further ones wait in the inbox for the next read.
    void TryRead()
    {
        if (!m_readHandler || m_inbox.empty())
            return;
        const std::string message = std::move(m_inbox.front());
        m_inbox.pop_front();
        std::memcpy(m_readBuffer.data(), message.data(), message.size());
        IO::Channels::IOHandler handler;
        // The swap leaves m_readHandler empty until the next read is asked for. A message written
        // before the posted handler has run then stays in the inbox instead of overwriting the
        // buffer that handler is about to look at.
        handler.swap(m_readHandler);
        const std::size_t size = message.size();
        // Posted rather than called, because this may be running inside the other end's write; a
        // direct call would nest reads and writes of both ends on one stack.
        boost::asio::post(m_service, [handler, size] { handler(boost::system::error_code(), size); });
    }

    IO::io_service& m_service;
    LoopbackMessageChannel* m_peer = nullptr;
    std::deque<std::string> m_inbox;
    boost::asio::mutable_buffer m_readBuffer;
    IO::Channels::IOHandler m_readHandler;
};

// The other endpoint: answers every request with a result of the same content.
class EchoPeer : public IEndpointMessageHandler, public boost::enable_shared_from_this<EchoPeer>
{
public:
    explicit EchoPeer(const EndpointConnectionPtr& connection)
        : m_connection(connection), m_sender(EndpointMessageSenderQueued::Create(connection))
    {
    }
    // Asks for a single message, so each message handler below calls it again to keep the peer
    // listening. It needs a shared_ptr owner already in place, which is why the constructor
    // doesn't do it.
    void Start() { m_connection->AsyncReceive(shared_from_this()); }

private:
    void HandleRequestMessageImpl(const EndpointRequestMessagePtr& m) override
    {
        // The result carries the request's own id, which is what ties it to the waiting
        // transaction, and goes back to whatever address the request came from. The next receive
        // starts without waiting for this send to finish.
        m_sender->AsyncSendResultMessage(
            boost::make_shared<EndpointResultMessage>(kPeer, m->GetFrom(), m->GetId(), m->GetContent()),
            EndpointSendCompletion());
        Start();
    }
    void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr&) override { Start(); }
    void HandleResultMessageImpl(const EndpointResultMessagePtr&) override { Start(); }
    void HandleErrorMessageImpl(const EndpointErrorMessagePtr&) override { Start(); }
    // The one handler that doesn't receive again: an error ends the peer's loop.
    void HandleReceiveErrorImpl(const boost::system::error_code&) override {}

    EndpointConnectionPtr m_connection;
    EndpointMessageSenderQueuedPtr m_sender;
};

void Transactions(benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the channels that keep a reference to it.
    // Only this thread runs it, so the handlers need no locking for the counter below.
    boost::asio::io_service service;
    const auto ours = boost::make_shared<LoopbackMessageChannel>(service);
    const auto theirs = boost::make_shared<LoopbackMessageChannel>(service);
    ours->Connect(theirs.get());
    theirs->Connect(ours.get());
    const EndpointConnectionPtr connection = EndpointConnection::Create(ours);
    const auto peer = boost::make_shared<EchoPeer>(EndpointConnection::Create(theirs));
    peer->Start();

    const auto mediator = boost::make_shared<EndpointEventMediator>(service);
    const auto address = OurEndpointAddressManager::Create(
        mediator, EndpointNetworkConfiguration{EndpointAddressType::Multi, "agent-1", "1", {}, false});
    const auto registry = boost::make_shared<EndpointMessageHandlerRegistry>(address);
    const auto manager = EndpointTransactionManager::Create(service, EndpointMessageSenderQueued::Create(connection),
                                                            mediator, address, registry);
    const auto processor = EndpointIncomingMessageProcessor::Create(connection, manager, registry);
    processor->Start();

    const auto owner = boost::make_shared<int>(0);
    std::size_t results = 0;
    const EndpointResultHandler onResult(owner, [&results](const EndpointAddress&, const EndpointMessageId&,
                                                           const boost::shared_ptr<Utility::SimpleBuffer>&) { ++results; });
    const Utility::SerializableBuffer content(Utility::ConstBufferDescriptor(kContent.data(), kContent.size()));
    for (auto _ : state)
    {
        results = 0;
        // The whole batch is issued before the service is run below, so this measures throughput
        // with many transactions open at once, not the latency of a single one.
        for (std::size_t i = 0; i < kBatch; ++i)
            manager->AsyncSendRequestExpectingResult(kPeer, boost::none, "bench/topic", "echo:1", content,
                                                     EndpointSendHandler(), EndpointErrorHandler(),
                                                     boost::chrono::seconds(30), onResult);
        while (results < kBatch)
        {
            // A service that runs out of work goes into the stopped state, in which run_one
            // returns at once without running anything; restart clears that. Running one handler
            // at a time lets the loop end right at the last result, and handlers still queued then
            // run in the next iteration.
            service.restart();
            service.run_one();
        }
    }
    // Each result should have closed its transaction, so a remaining entry marks the run as failed
    // instead of letting its figure stand.
    if (manager->GetPendingCount() != 0)
        state.SkipWithError("transactions left behind");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
    processor->Stop();
    connection->Abort();
}

// The frame of a message: header length, header, then the parts as the writer lays them out.
Utility::SimpleBuffer Encode(const EndpointMessageHeader& header, const EndpointRequestHeaderPayload* request)
{
    // Both sizes are taken first so the frame is allocated once at its exact length. With h = 40
    // and r = 20 a request takes 2 + 40 + 2 + 20 + 200 = 264 bytes; a result has no second part
    // and takes 2 + 40 + 200 = 242.
    const std::size_t h = header.GetSerializedSize();
    const std::size_t r = request != nullptr ? request->GetSerializedSize() : 0;
    Utility::SimpleBuffer frame(2 + h + (request != nullptr ? 2 + r : 0) + kContent.size());
    std::uint8_t* bytes = frame.GetData();
    const Utility::MutableBufferDescriptor destination(frame);
    // Lengths are two bytes, high byte first: 300 is written as 1 and 44, and read back as (1 <<
    // 8) | 44 = 300. A part can thus be at most 65,535 bytes long.
    bytes[0] = static_cast<std::uint8_t>(h >> 8);
    bytes[1] = static_cast<std::uint8_t>(h);
    std::size_t offset = 2 + header.Serialize(destination, 2, h);
    if (request != nullptr)
    {
        bytes[offset] = static_cast<std::uint8_t>(r >> 8);
        bytes[offset + 1] = static_cast<std::uint8_t>(r);
        offset += 2 + request->Serialize(destination, offset + 2, r);
    }
    std::memcpy(bytes + offset, kContent.data(), kContent.size());
    return frame;
}

void BareFrameEncodeDecode(benchmark::State& state)
{
    Utility::SimpleBuffer idBytes(16);
    std::memset(idBytes.GetData(), 7, 16);
    // One fixed id made outside the loop, so making it is not part of the reference cost.
    const EndpointMessageId id(Utility::ConstBufferDescriptor(idBytes), 0, 16);
    for (auto _ : state)
    {
        // The request, as the writer encodes it and the reader takes it apart.
        const EndpointMessageHeader requestHeader(kUs, kPeer, EndpointMessageHeader::Request, false, id);
        const EndpointRequestHeaderPayload topic("bench/topic", "echo:1");
        const Utility::SimpleBuffer request = Encode(requestHeader, &topic);
        const std::size_t h = (std::size_t(request.GetData()[0]) << 8) | request.GetData()[1];
        const EndpointMessageHeader readHeader(Utility::ConstBufferDescriptor(request), 2, h);
        // The second length sits right behind the header. With h = 40 and r = 20 it is in bytes 42
        // and 43, the topic part starts at 44 and the content at 64, leaving 264 - 64 = 200 bytes.
        const std::size_t r = (std::size_t(request.GetData()[2 + h]) << 8) | request.GetData()[3 + h];
        const EndpointRequestHeaderPayload readTopic(Utility::ConstBufferDescriptor(request), 4 + h, r);
        const Utility::SimpleBuffer requestContent(request.GetData() + 4 + h + r, request.GetSize() - 4 - h - r);
        // Keeps the compiler from dropping the parsing as unused work.
        benchmark::DoNotOptimize(readHeader.GetFrom());
        benchmark::DoNotOptimize(readTopic.GetTopic());
        // The result.
        const EndpointMessageHeader resultHeader(kPeer, kUs, EndpointMessageHeader::Result, false, readHeader.GetId());
        const Utility::SimpleBuffer result = Encode(resultHeader, nullptr);
        const std::size_t rh = (std::size_t(result.GetData()[0]) << 8) | result.GetData()[1];
        const EndpointMessageHeader readResult(Utility::ConstBufferDescriptor(result), 2, rh);
        const Utility::SimpleBuffer resultContent(result.GetData() + 2 + rh, result.GetSize() - 2 - rh);
        benchmark::DoNotOptimize(readResult.GetId());
        benchmark::DoNotOptimize(resultContent.GetData());
    }
    // One iteration is one request and one result, the same unit as one transaction above, which
    // makes the two rates comparable.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The function names become the names that main looks up, so renaming one means changing its Find
// call too. The millisecond unit affects the displayed times, not the items per second.
BENCHMARK(Transactions)->Unit(benchmark::kMillisecond);
BENCHMARK(BareFrameEncodeDecode);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    const Tavrin::Bench::RunResult* ours = runs.Find("Transactions");
    const Tavrin::Bench::RunResult* reference = runs.Find("BareFrameEncodeDecode");
    // A benchmark filter on the command line can leave either run out; the ratio is then skipped
    // and the program still ends normally.
    if (ours != nullptr && reference != nullptr)
    {
        const double transactions = ours->Counter("items_per_second");
        const double bare = reference->Counter("items_per_second");
        std::printf("\nTransactions through processor and transaction manager: %.0f per second\n", transactions);
        std::printf("Bare request and result frame encode/decode:            %.0f per second\n", bare);
        // For example, 50,000 transactions against 500,000 bare round trips prints 0.100. A zero
        // reference rate prints 0.000 instead of dividing by it.
        std::printf("ratio %.3f\n", bare > 0 ? transactions / bare : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
