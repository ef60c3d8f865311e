// Files that download from each other: a downloader whose tracker (the stand-in)
// lists seeding files, joined to them over loopback TCP, with the file server down
// or serving beside them.
#include "Net/Driftwell/DriftwellFile.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "DriftwellWireFile.h"
#include "DriftwellWireFixture.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "TrackerStandIn.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

const std::uint64_t PieceSize = 65536;

// A TCP stream channel that counts the bytes it reads.
class CountingStreamChannel : public IO::Channels::IStreamChannel
{
public:
    // The counter is shared, not owned: one connector gives the same counter to each channel it
    // makes, so it holds their sum.
    CountingStreamChannel(const IO::Channels::IStreamChannelPtr& inner,
                          const std::shared_ptr<std::atomic<std::uint64_t>>& received)
        : IStreamChannel("[CountingStreamChannel TESTTEST] "), m_inner(inner), m_received(received)
    {
    }

private:
    IO::io_service& GetIOServiceImpl() override { return m_inner->get_io_service(); }
    IStreamChannel& GetLowestLayerImpl() override { return m_inner->lowest_layer(); }
    const IStreamChannel& GetLowestLayerImpl() const override { return m_inner->lowest_layer(); }
    // One above the wrapped channel, so that the wrapper and the channel it calls into never have
    // the same level.
    int GetLockLevelImpl() override { return m_inner->GetLockLevel() + 1; }
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // The callback holds its own pointer to the counter and does not touch this object, so it
        // stays valid if the channel is destroyed while a read is pending.
        const auto received = m_received;
        m_inner->async_read_some(buffer, [received, handler](const boost::system::error_code& error, std::size_t n) {
            *received += n;
            handler(error, n);
        });
    }
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // Writes pass through uncounted; only what the asker receives is of interest.
        m_inner->async_write_some(buffer, handler);
    }
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        m_inner->async_shutdown_write(handler);
    }
    void CloseImpl() override { m_inner->close(); }
    void AbortImpl() override { m_inner->abort(); }

    const IO::Channels::IStreamChannelPtr m_inner;
    const std::shared_ptr<std::atomic<std::uint64_t>> m_received;
};

// Joins the asking file to the named file over a loopback TCP connection: the far
// end goes to that file as a peer named after the asker.
class LoopbackConnector : public Net::Driftwell::IDriftwellPeerConnector
{
public:
    explicit LoopbackConnector(const std::string& asker) : m_asker(asker) {}
    // Keyed by the peer name that the tracker lists. It is read without a lock while connecting,
    // so the tests fill it before they start the downloader.
    std::map<std::string, Net::Driftwell::IDriftwellFilePtr> files;
    // Every byte the asker reads from the files it joined.
    const std::shared_ptr<std::atomic<std::uint64_t>> received = std::make_shared<std::atomic<std::uint64_t>>(0);

private:
    // The peer name alone picks the file; the URI is ignored. Either result is posted to the
    // service, so the handler never runs inside this call.
    void AsyncConnectImpl(const Net::HttpUri&, const std::string& peer, const ConnectHandler& handler) override
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        const auto found = files.find(peer);
        if (found == files.end())
        {
            boost::asio::post(service, [handler] {
                handler(boost::system::errc::make_error_code(boost::system::errc::connection_refused),
                        boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
            });
            return;
        }
        // Port 0 lets the system choose a free port, which local_endpoint then reports to the
        // connecting side.
        boost::asio::ip::tcp::acceptor acceptor(
            service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        const Net::Sockets::TcpSocketPtr near = boost::make_shared<Net::Sockets::TcpSocket>(service);
        const Net::Sockets::TcpSocketPtr far = boost::make_shared<Net::Sockets::TcpSocket>(service);
        // A blocking connect ahead of accept works on a single thread because the acceptor is
        // already listening: the system completes the connection and queues it until accept takes
        // it.
        near->connect(acceptor.local_endpoint());
        acceptor.accept(*far);
        // The far end goes to the found file without a counter; only the near end, which the asker
        // reads, is wrapped in a CountingStreamChannel.
        found->second->AddPeer(m_asker, Wrap(far));
        const boost::shared_ptr<IO::Channels::IManagedStreamChannel> stream =
            boost::make_shared<IO::Channels::ManagedStreamChannel>(boost::make_shared<CountingStreamChannel>(
                boost::make_shared<Net::Sockets::TcpStreamChannel>(near, 0), received));
        boost::asio::post(service, [handler, stream] { handler(boost::system::error_code(), stream); });
    }

    static boost::shared_ptr<IO::Channels::IManagedStreamChannel> Wrap(const Net::Sockets::TcpSocketPtr& socket)
    {
        return boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
    }

    const std::string m_asker;
};

// The hashes are computed from the content itself, so a piece with other bytes cannot match them.
// Both URLs must parse, since the results are dereferenced unchecked.
Net::Driftwell::DownloadFileMetadataPtr Metadata(const std::string& content, const std::string& fileUrl,
                                                 const std::string& trackerUrl, std::uint64_t pieceSize = PieceSize)
{
    return boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"swarm.bin", "application/octet-stream", content.size(), boost::posix_time::from_iso_string("20150701T130509"),
        Utility::HashAlgorithmType::Sha256, pieceSize, PieceHashesOf(content, pieceSize, Utility::HashAlgorithmType::Sha256),
        *Net::HttpUri::Parse(fileUrl), *Net::HttpUri::Parse(trackerUrl));
}

// Starts DownloadFile and blocks the test thread until it answers, so the service must be running
// on other threads. If 120 seconds pass, the check fails but get() goes on waiting, which keeps
// the promise alive for the handler that refers to it.
std::pair<boost::system::error_code, std::string> Fetch(const Net::Driftwell::IDriftwellFilePtr& file,
                                                        const boost::filesystem::path& destination)
{
    std::promise<std::pair<boost::system::error_code, std::string>> answer;
    file->DownloadFile(destination, [&](const boost::system::error_code& error, const std::string& type) {
        answer.set_value(std::make_pair(error, type));
    });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return future.get();
}

// Without Unchoke and PieceBitmap from both sides no peer ever served another: with
// the file server down, a download could not complete.
TEST(DriftwellSwarmPeer, RegressionAFileComesFromOneSeederWithTheFileServerDown)
{
    TrackerStandIn tracker;
    // The swarm path has to match the tracker URL in the metadata, and the peer name the key in
    // connector->files; otherwise the downloader finds no one or is refused.
    tracker.Control("seed?swarm=/swarm&peer=seeder");
    TemporaryDirectory folder;
    // Seven full pieces and one of 999 bytes make eight, the size of the bitsets below.
    const std::string content = PatternBytes(31, 7 * PieceSize + 999);
    // A port nothing listens on: every HTTP piece fails.
    const std::string fileUrl = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/files/swarm.bin";
    const auto metadata = Metadata(content, fileUrl, tracker.Url("/swarm"));
    WriteTextFile((folder.Path() / "seeder.bin").string(), content);
    // 0xFF sets all eight bits, so the seeder starts out with every piece and has its file already
    // in place.
    const auto seederStore = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(8, 0xFF));
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    // The seeder's own connector has an empty map, so any connection it tries is refused; the
    // streams come from the downloader's side.
    const Net::Driftwell::IDriftwellFilePtr seeder = Net::Driftwell::DriftwellFile::Create(
        service, metadata, folder.Path() / "seeder.bin", seederStore, boost::make_shared<LoopbackConnector>("seeder"),
        Net::HttpClient::Create(), "seeder");
    seeder->StartDownloading([] {});
    // Each run has a new peer name, an empty store and its own files, so no piece carries over;
    // the seeder alone serves all twenty.
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string name = "downloader-" + std::to_string(run);
        const auto connector = boost::make_shared<LoopbackConnector>(name);
        connector->files["seeder"] = seeder;
        const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(8));
        const Net::Driftwell::IDriftwellFilePtr downloader = Net::Driftwell::DriftwellFile::Create(
            service, metadata, folder.Path() / (name + ".bin"), store, connector, Net::HttpClient::Create(), name);
        downloader->StartDownloading([] {});
        const auto result = Fetch(downloader, folder.Path() / (name + ".copy"));
        ASSERT_FALSE(result.first) << result.first.message();
        EXPECT_TRUE(ReadTextFile((folder.Path() / (name + ".copy")).string()) == content);
        downloader->StopDownloading();
    }
    seeder->StopDownloading();
}

// The whole road: pieces come from nginx and from three seeding files at once, each
// checked against its hash, and the copy handed out is the file.
TEST(DriftwellSwarmPeer, SixtyFourMebibytesFromTheFileServerAndThreeSeedersTogether)
{
    const std::uint64_t pieceSize = 1024 * 1024;
    TemporaryDirectory folder;
    TestCertificates certificates(folder.String());
    NginxPeer nginx(certificates);
    TrackerStandIn tracker;
    // The first 64 is the seed of the pattern; the length is 64 pieces of 1 MiB.
    const std::string content = PatternBytes(64, 64 * pieceSize);
    nginx.AddFile("big.bin", content);
    const auto metadata = Metadata(content, "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/files/big.bin",
                                   tracker.Url("/big"), pieceSize);
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const auto connector = boost::make_shared<LoopbackConnector>("downloader");
    std::vector<Net::Driftwell::IDriftwellFilePtr> seeders;
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "seeder-" + std::to_string(i);
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the seeder is created over it.
        std::ofstream((folder.Path() / (name + ".bin")).string(), std::ios::binary) << content;
        // Inverting an empty set of 64 bits marks every piece as present.
        seeders.push_back(Net::Driftwell::DriftwellFile::Create(
            service, metadata, folder.Path() / (name + ".bin"),
            boost::make_shared<CountingPersistence>(~Net::Driftwell::PieceBitset(64)),
            boost::make_shared<LoopbackConnector>(name), Net::HttpClient::Create(), name));
        seeders.back()->StartDownloading([] {});
        // The map and the tracker get the same name, and both are filled before the downloader
        // starts.
        connector->files[name] = seeders.back();
        tracker.Control("seed?swarm=/big&peer=" + name);
    }
    const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(64));
    const Net::Driftwell::IDriftwellFilePtr downloader = Net::Driftwell::DriftwellFile::Create(
        service, metadata, folder.Path() / "downloader.bin", store, connector, Net::HttpClient::Create(), "downloader");
    downloader->StartDownloading([] {});
    const auto result = Fetch(downloader, folder.Path() / "copy.bin");
    ASSERT_FALSE(result.first) << result.first.message();
    // Comparing digests keeps a failure message short, where comparing the strings could print 64
    // MiB.
    EXPECT_EQ(Sha256(ReadTextFile((folder.Path() / "copy.bin").string())), Sha256(content));
    EXPECT_TRUE(store->stored.all());
    // How the pieces divide between nginx and the seeders depends on timing, so only a count above
    // zero is required. It covers everything read on the joined streams, protocol messages as well
    // as piece data.
    EXPECT_GT(connector->received->load(), 0u);
    std::printf("%llu bytes came from the seeders\n", static_cast<unsigned long long>(connector->received->load()));
    downloader->StopDownloading();
    for (const Net::Driftwell::IDriftwellFilePtr& seeder : seeders)
        seeder->StopDownloading();
}

} // namespace
} // namespace Testing
} // namespace Tavrin
