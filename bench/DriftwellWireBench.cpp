// The download peer wire end to end: 8 KiB Blocks served by our block request handler
// to our block requester over one loopback TCP connection (both files' parts on their
// own actor queues, events routed as the engine routes them), against a bare asio loop
// on a connection of its own that writes and reads the same frames: WantBlock frames
// one way, each answered by a Block frame read from the same file with pread. Both
// keep 16 requests under way. The ratio ours / bare loop is printed at the end (goal
// >= 0.5) with the allocations per block of each, counted by a replacement of the
// global operator new.
#include "DriftwellEventRouter.h"
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"
#include "Net/Driftwell/DriftwellBlockRequester.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/RunCollector.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Raised from the I/O thread and the main thread alike, hence atomic. It is initialised at compile
// time, so allocations made by other static objects before main can already be counted.
std::atomic<std::uint64_t> g_allocations{0};

void* Counted(std::size_t size)
{
    // Relaxed order is enough for a plain tally. The benchmarks read it on either side of a round,
    // and the round's promise already orders those reads after the work.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a non-null pointer even for size 0. So one byte is asked for instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

// A replacement has to stand in the global namespace with external linkage, which is why the
// unnamed namespace closes above it and opens again below. It counts every plain new in the
// program, including those of the libraries and of Google Benchmark; direct malloc calls are not
// counted.
void* operator new(std::size_t size)
{
    return Counted(size);
}
void* operator new[](std::size_t size)
{
    return Counted(size);
}
// Memory from Counted comes from malloc, so all four forms of delete must hand it to free. The
// sized forms ignore the size, and a null pointer is harmless to free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace Tavrin;
namespace Driftwell = Net::Driftwell;
using boost::asio::ip::tcp;

// These sizes depend on each other: 16 MiB is 16 pieces of 128 blocks, so a round is 2048 blocks.
// File passes the piece count as a literal 16, which must follow any change of FileSize or
// PieceSize.
const std::uint64_t BlockLength = 8192;
const std::uint64_t PieceSize = 1 << 20;
const std::uint64_t FileSize = 16 << 20;
const std::size_t Window = 16;
const std::size_t BlocksPerRound = FileSize / BlockLength;

// The served file, once per process; main removes it.
const std::string& FilePath()
{
    // The initialiser of a static local runs once, on the first call, even with several threads.
    // If a filter leaves out both benchmarks, the call at the end of main is the first one, and it
    // writes the file just to remove it.
    static const std::string path = [] {
        const std::string p = (boost::filesystem::temp_directory_path() /
                               boost::filesystem::unique_path("driftwell-bench-%%%%%%%%.bin"))
                                  .string();
        std::string content(FileSize, '\0');
        // i * 131 alone repeats every 256 bytes, which would make all blocks equal. Adding the
        // block number, i >> 13, shifts each block: byte 0 of block 0 is 0, and byte 0 of block 1
        // (i = 8192) is 1.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 131 + (i >> 13));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(p, std::ios::binary).write(content.data(), content.size());
        return p;
    }();
    return path;
}

// Port 0 lets the system pick a free port. The blocking connect can come before accept on the same
// thread because the kernel completes the handshake for a listening socket. The first of the pair
// is the client's end, the second the server's; the acceptor closes on return and the connection
// stays.
std::pair<Net::Sockets::TcpSocketPtr, Net::Sockets::TcpSocketPtr> Connect(IO::io_service& service)
{
    tcp::acceptor acceptor(service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const auto client = boost::make_shared<Net::Sockets::TcpSocket>(service);
    const auto server = boost::make_shared<Net::Sockets::TcpSocket>(service);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(*server);
    return std::make_pair(client, server);
}

IO::Channels::IManagedStreamChannelPtr Managed(const Net::Sockets::TcpSocketPtr& socket)
{
    return boost::make_shared<IO::Channels::ManagedStreamChannel>(
        boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
}

// An I/O service with one thread, as a loaded endpoint may have.
struct Service
{
    // The guard is taken before the thread starts, because an io_service with no work returns from
    // run at once and the thread would end before the first handler is posted.
    Service() : guard(new IO::IOWorkGuard(service)), thread(boost::make_shared<IO::IOThread>(service))
    {
        thread->Start();
    }
    ~Service() { Stop(); }
    // Lets the thread finish what is under way and joins it.
    void Stop()
    {
        // Without the guard the thread ends as soon as no work is left, so connections must be
        // closed first or the join waits for their pending reads. A second call finds both
        // pointers null and does nothing, which lets the destructor follow an explicit Stop.
        guard.reset();
        if (thread)
            thread->Join();
        thread.reset();
    }
    // Declared first so that it is built before the guard and the thread that refer to it, and
    // destroyed after them.
    IO::io_service service;
    std::unique_ptr<IO::IOWorkGuard> guard;
    boost::shared_ptr<IO::IOThread> thread;
};

// One file's wire parts on an actor queue of its own.
struct File
{
    // Members are built in the order they are declared, and the later ones take references or
    // addresses of the earlier ones, so that order matters and a File must stay where it was
    // built. The serving side starts with all 16 pieces (the complement of an empty bitset), the
    // fetching side with none.
    explicit File(IO::io_service& service, bool serving)
        : queue(boost::make_shared<IO::ActorQueue>(service))
        , proxy(IO::IActorQueueWeakPtr(queue))
        , info(FileSize, PieceSize, 0, Utility::ConstBufferDescriptor())
        , disk(FilePath(), boost::posix_time::from_iso_string("20150701T130509"))
        , bitmap(serving ? ~Driftwell::PieceBitset(16) : Driftwell::PieceBitset(16))
        , factory(proxy, mediator, L"bench.bin", 16, BlockLength)
        , peers(mediator, factory, serving ? "server" : "client")
        , handler(Driftwell::DriftwellBlockRequestHandler::Create(&proxy, &info, &disk, &bitmap, &peers,
                                                                  "Tavrin.Net.Driftwell", "[Bench] ",
                                                                  Driftwell::MaximumBlockLength(BlockLength)))
        , requester(Driftwell::DriftwellBlockRequester::Create(service, &timers, &proxy, &info, &peers,
                                                               "Tavrin.Net.Driftwell", "[Bench] "))
        , router(mediator, peers, info)
    {
        // The router is built without the handler and the requester and gets them here, before a
        // peer is added and events can arrive.
        disk.OpenForReading();
        router.handler = handler.get();
        router.requester = requester.get();
    }

    // Runs f on the file's queue and blocks until it is done, which is why capturing f and the
    // promise by reference works. Call it from outside the service's thread only: that single
    // thread would otherwise wait for a task that it has to run itself.
    template <typename F>
    void OnQueue(F f)
    {
        std::promise<void> done;
        queue->Post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    // This is the owning reference; the proxy is given only a weak pointer, so the queue has to
    // live as long as the parts that post through the proxy.
    const boost::shared_ptr<IO::ActorQueue> queue;
    const IO::ActorQueueProxy proxy;
    Driftwell::DriftwellPieceInfo info;
    Driftwell::DriftwellDiskFile disk;
    Driftwell::DriftwellPieceBitmap bitmap;
    Driftwell::DriftwellEventMediator mediator;
    Driftwell::DriftwellProtocolFactory factory;
    Driftwell::DriftwellPeerManager peers;
    IO::ManagedTimerFactory timers;
    const boost::shared_ptr<Driftwell::DriftwellBlockRequestHandler> handler;
    const boost::shared_ptr<Driftwell::DriftwellBlockRequester> requester;
    Testing::DriftwellEventRouter router;
};

// Keeps Window requests under way until a round of blocks is in; on the fetching
// file's queue.
struct Fetcher
{
    // One buffer takes the whole file and is used again in each round, so its 16 MiB are not
    // allocated inside the measured part.
    explicit Fetcher(File& file) : file(file), buffer(boost::make_shared<Utility::SimpleBuffer>(FileSize)) {}

    // The counters can simply be reset, since the round before signalled its end only once all
    // 2048 blocks were in and nothing was left under way. The promise belongs to the caller and
    // must live until it is set.
    void Round(std::promise<void>& done)
    {
        next = 0;
        completed = 0;
        finished = &done;
        Fill();
    }

    void Fill()
    {
        // next - completed is the number of requests under way. From 0 the loop sends 16 and
        // stops; the first completion makes it 16 - 1 = 15, which lets one more out. Once next
        // reaches 2048 nothing more is sent and the last 16 drain.
        while (next < BlocksPerRound && next - completed < Window)
        {
            // Block 130 starts at 1064960, which is piece 1, offset 16384. The same start is the
            // place in the buffer, so blocks may finish in any order without overlapping.
            const std::uint64_t start = next++ * BlockLength;
            file.requester->RequestBlock("server", start / PieceSize, start % PieceSize, BlockLength, buffer, start,
                                         boost::chrono::seconds(30), [this](const boost::system::error_code& error) {
                                             // An error, such as the 30 s timeout passing, ends
                                             // the process, because a round with a lost block
                                             // would never signal its promise and main would wait
                                             // for ever.
                                             if (error)
                                                 std::abort();
                                             // The last completion sets the promise and touches
                                             // nothing more of the round: the waiting thread may
                                             // destroy the promise as soon as it wakes.
                                             if (++completed == BlocksPerRound)
                                                 finished->set_value();
                                             else
                                                 Fill();
                                         });
        }
    }

    File& file;
    boost::shared_ptr<Utility::SimpleBuffer> buffer;
    std::size_t next = 0;
    std::size_t completed = 0;
    std::promise<void>* finished = nullptr;
};

void OurBlocks(benchmark::State& state)
{
    // Declared first and so destroyed last, after the two files and the fetcher that use its
    // io_service.
    Service service;
    File server(service.service, true);
    File client(service.service, false);
    const auto sockets = Connect(service.service);
    // Each file's peers are touched on that file's own queue only. The names matter: the fetcher
    // asks for its blocks from "server", the name under which the client adds this connection.
    server.OnQueue(
        [&] { server.peers.AddPeer("client", Managed(sockets.second), Driftwell::PeerStreamOrigin::Responded); });
    client.OnQueue(
        [&] { client.peers.AddPeer("server", Managed(sockets.first), Driftwell::PeerStreamOrigin::Initiated); });
    Fetcher fetcher(client);
    std::uint64_t allocations = 0;
    for (auto _ : state)
    {
        // A promise can be set only once, so each round gets its own. It is made before the count
        // is read, which keeps its construction out of the tally.
        std::promise<void> done;
        const std::uint64_t before = g_allocations.load();
        client.queue->Post([&] { fetcher.Round(done); });
        done.get_future().wait();
        // Both files live in this process, so the difference holds the allocations of the serving
        // and the fetching side together, along with the post that starts the round. One
        // allocation a round adds only 1 / 2048 to the figure per block.
        allocations += g_allocations.load() - before;
    }
    const double blocks = static_cast<double>(state.iterations() * BlocksPerRound);
    // kIsRate divides the 8 * 2048 = 16384 blocks by the elapsed time, which UseRealTime makes
    // wall-clock time. The main thread only waits, so its CPU time would say nothing.
    state.counters["blocks_per_second"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.counters["allocations_per_block"] = static_cast<double>(allocations) / blocks;
    // The peers go while the queues still run, and Stop then joins the thread. After that no
    // handler can reach the files, which are destroyed on return.
    client.OnQueue([&] { client.peers.RemovePeer("server"); });
    server.OnQueue([&] { server.peers.RemovePeer("client"); });
    service.Stop();
}

// The reference: WantBlock frames written by the client, each read by the server,
// answered with a Block frame of the file's bytes (pread), read by the client.
class BareLoop
{
public:
    // m_request and m_received are real limits, since a message body is read into them without
    // growing them: 64 bytes for a request, 8256 for a block message. m_reply is replaced and
    // m_requests refilled as needed, so their sizes are only a start.
    BareLoop(IO::io_service& service)
        : m_sockets(Connect(service)), m_file(::open(FilePath().c_str(), O_RDONLY)), m_request(64), m_reply(BlockLength + 64),
          m_received(BlockLength + 64), m_requests(Window * 32)
    {
    }
    ~BareLoop() { ::close(m_file); }

    // m_owed counts the requests the client may still send. m_writing is left alone on purpose: if
    // the handler of the last round's final write has yet to run, WriteRequests returns at once
    // and that handler sends the new requests instead.
    void Round(std::promise<void>& done)
    {
        m_next = 0;
        m_completed = 0;
        m_finished = &done;
        m_owed = Window;
        WriteRequests();
    }

    void StartServing() { ReadRequestHeader(); }
    // Closing makes the pending reads complete with an error. Their handlers return without
    // starting another read, so the service runs out of work and can be joined.
    void Close()
    {
        m_sockets.first->close();
        m_sockets.second->close();
    }
    void StartReading() { ReadBlockHeader(); }

private:
    static std::vector<char> Frame(const Driftwell::ProtoBuf::Message& message)
    {
        const boost::shared_ptr<Utility::SimpleBuffer> frame = Driftwell::EncodeFrame(message);
        return std::vector<char>(frame->GetData(), frame->GetData() + frame->GetSize());
    }

    // Client: the requests owed, in one write.
    void WriteRequests()
    {
        // Only one write may be under way: two async_write calls on one socket could mix their
        // bytes, and m_requests must not change while it is being sent.
        if (m_writing || m_owed == 0 || m_next == BlocksPerRound)
            return;
        m_requests.clear();
        // Everything owed goes into one write. If five blocks arrive while a write is under way,
        // the next write carries five frames.
        while (m_owed > 0 && m_next < BlocksPerRound)
        {
            const std::uint64_t start = m_next++ * BlockLength;
            Driftwell::ProtoBuf::Message want;
            want.set_command(Driftwell::ProtoBuf::WantBlock);
            want.set_piece_index(static_cast<std::uint32_t>(start / PieceSize));
            want.set_block_offset(start % PieceSize);
            want.set_block_length(BlockLength);
            const std::vector<char> frame = Frame(want);
            m_requests.insert(m_requests.end(), frame.begin(), frame.end());
            --m_owed;
        }
        m_writing = true;
        boost::asio::async_write(*m_sockets.first, boost::asio::buffer(m_requests),
                                 [this](const boost::system::error_code& error, std::size_t) {
                                     if (error)
                                         return;
                                     m_writing = false;
                                     // Blocks that came in during the write raised m_owed, but
                                     // their calls returned early because of m_writing. Without
                                     // this call those requests could stay unsent.
                                     WriteRequests();
                                 });
    }

    void ReadBlockHeader()
    {
        boost::asio::async_read(*m_sockets.first, boost::asio::buffer(m_received.data(), 4),
                                [this](const boost::system::error_code& error, std::size_t) {
                                    if (error)
                                        return;
                                    // The length is decoded before the second read starts, because
                                    // the body is read over the same bytes as the 4-byte prefix.
                                    const std::uint32_t length = Driftwell::DecodeFrameLength(
                                        reinterpret_cast<const std::uint8_t*>(m_received.data()));
                                    boost::asio::async_read(*m_sockets.first,
                                                            boost::asio::buffer(m_received.data(), length),
                                                            [this](const boost::system::error_code& e, std::size_t) {
                                                                if (e)
                                                                    return;
                                                                // Each block received gives back one request, which
                                                                // keeps 16 under way. The body is neither parsed nor
                                                                // copied out, so the client side here costs little
                                                                // more than the socket reads.
                                                                ++m_owed;
                                                                if (++m_completed == BlocksPerRound)
                                                                    m_finished->set_value();
                                                                else
                                                                    WriteRequests();
                                                                // The read is started again even after the last
                                                                // block, ready for the next round. That round cannot
                                                                // cut in between, as it is posted to the one thread
                                                                // that is running this handler.
                                                                ReadBlockHeader();
                                                            });
                                });
    }

    // Server: one request at a time, as our handler serves a peer.
    void ReadRequestHeader()
    {
        // The next request is read only after the reply to this one has been written, so m_request
        // and m_reply each serve one request at a time and need no queue.
        boost::asio::async_read(*m_sockets.second, boost::asio::buffer(m_request.data(), 4),
                                [this](const boost::system::error_code& error, std::size_t) {
                                    if (error)
                                        return;
                                    const std::uint32_t length = Driftwell::DecodeFrameLength(
                                        reinterpret_cast<const std::uint8_t*>(m_request.data()));
                                    boost::asio::async_read(*m_sockets.second,
                                                            boost::asio::buffer(m_request.data(), length),
                                                            [this, length](const boost::system::error_code& e,
                                                                           std::size_t) {
                                                                if (!e)
                                                                    Serve(length);
                                                            });
                                });
    }

    void Serve(std::uint32_t length)
    {
        Driftwell::ProtoBuf::Message want;
        want.ParseFromArray(m_request.data(), static_cast<int>(length));
        std::string data(want.block_length(), '\0');
        // PieceSize is 64 bits wide, so the product is too: piece 1, offset 16384 gives 1064960.
        // pread takes the position as an argument and leaves the descriptor's own alone. A short
        // read aborts, since the reply would otherwise carry zeros in place of file bytes.
        if (::pread(m_file, &data[0], data.size(),
                    static_cast<off_t>(want.piece_index() * PieceSize + want.block_offset())) !=
            static_cast<ssize_t>(data.size()))
            std::abort();
        Driftwell::ProtoBuf::Message block;
        block.set_command(Driftwell::ProtoBuf::Block);
        block.set_piece_index(want.piece_index());
        block.set_block_offset(want.block_offset());
        block.set_block_length(want.block_length());
        block.set_block_data(data);
        // Kept in a member because async_write only refers to the bytes, which have to outlive
        // this function until the handler runs.
        m_reply = Frame(block);
        boost::asio::async_write(*m_sockets.second, boost::asio::buffer(m_reply),
                                 [this](const boost::system::error_code& error, std::size_t) {
                                     if (!error)
                                         ReadRequestHeader();
                                 });
    }

    std::pair<Net::Sockets::TcpSocketPtr, Net::Sockets::TcpSocketPtr> m_sockets;
    int m_file;
    std::vector<char> m_request;
    std::vector<char> m_reply;
    std::vector<char> m_received;
    std::vector<char> m_requests;
    // The state of the round is used only by handlers on the service's single thread, so it needs
    // no lock.
    std::size_t m_next = 0;
    std::size_t m_completed = 0;
    std::size_t m_owed = 0;
    bool m_writing = false;
    std::promise<void>* m_finished = nullptr;
};

void BareLoopBlocks(benchmark::State& state)
{
    Service service;
    BareLoop loop(service.service);
    // Both read chains are started once, on the service's thread, and then keep themselves going
    // through all rounds. The requests of a round are what sets them moving.
    boost::asio::post(service.service, [&] {
        loop.StartServing();
        loop.StartReading();
    });
    std::uint64_t allocations = 0;
    for (auto _ : state)
    {
        std::promise<void> done;
        const std::uint64_t before = g_allocations.load();
        boost::asio::post(service.service, [&] { loop.Round(done); });
        done.get_future().wait();
        allocations += g_allocations.load() - before;
    }
    const double blocks = static_cast<double>(state.iterations() * BlocksPerRound);
    state.counters["blocks_per_second"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.counters["allocations_per_block"] = static_cast<double>(allocations) / blocks;
    // The sockets are closed on the thread that uses them, and the wait makes sure of it before
    // Stop joins that thread. Only then may loop be destroyed, since its handlers hold a bare
    // this.
    std::promise<void> closed;
    boost::asio::post(service.service, [&] {
        loop.Close();
        closed.set_value();
    });
    closed.get_future().wait();
    service.Stop();
}

// Iterations and UseRealTime become part of the reported names, "/iterations:8" and "/real_time".
// main finds the results by those full names, so a change here has to be made there too.
BENCHMARK(OurBlocks)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareLoopBlocks)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A write to a connection that the other end has closed then fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* ours = collector.Find("OurBlocks/iterations:8/real_time");
    const Tavrin::Bench::RunResult* bare = collector.Find("BareLoopBlocks/iterations:8/real_time");
    // A benchmark left out by a command-line filter gives a null result, and then no ratio is
    // printed. The check on the rate keeps the division from a zero divisor.
    if (ours != nullptr && bare != nullptr && bare->Counter("blocks_per_second") > 0)
        std::printf("\n8 KiB Blocks over loopback TCP: ours %.0f blocks/s, bare asio loop %.0f blocks/s, ratio %.2f "
                    "(goal >= 0.5); allocations per block: ours %.1f, bare loop %.1f\n",
                    ours->Counter("blocks_per_second"), bare->Counter("blocks_per_second"),
                    ours->Counter("blocks_per_second") / bare->Counter("blocks_per_second"),
                    ours->Counter("allocations_per_block"), bare->Counter("allocations_per_block"));
    benchmark::Shutdown();
    boost::system::error_code ignored;
    // The overload with an error code does not throw, so a failed removal does not spoil a
    // finished run.
    boost::filesystem::remove(FilePath(), ignored);
    return 0;
}
