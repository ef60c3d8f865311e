// Files that download from each other: a downloader whose tracker (the stand-in)
// lists a seeding file, joined to it over loopback TCP, with the file server down.
#include "Net/Driftwell/DriftwellFile.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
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

#include <chrono>
#include <future>
#include <map>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

const std::uint64_t PieceSize = 65536;

// Joins the asking file to the named file over a loopback TCP connection: the far
// end goes to that file as a peer named after the asker.
class LoopbackConnector : public Net::Driftwell::IDriftwellPeerConnector
{
public:
    explicit LoopbackConnector(const std::string& asker) : m_asker(asker) {}
    std::map<std::string, Net::Driftwell::IDriftwellFilePtr> files;

private:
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
        boost::asio::ip::tcp::acceptor acceptor(
            service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        const Net::Sockets::TcpSocketPtr near = boost::make_shared<Net::Sockets::TcpSocket>(service);
        const Net::Sockets::TcpSocketPtr far = boost::make_shared<Net::Sockets::TcpSocket>(service);
        near->connect(acceptor.local_endpoint());
        acceptor.accept(*far);
        found->second->AddPeer(m_asker, Wrap(far));
        const boost::shared_ptr<IO::Channels::IManagedStreamChannel> stream = Wrap(near);
        boost::asio::post(service, [handler, stream] { handler(boost::system::error_code(), stream); });
    }

    static boost::shared_ptr<IO::Channels::IManagedStreamChannel> Wrap(const Net::Sockets::TcpSocketPtr& socket)
    {
        return boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
    }

    const std::string m_asker;
};

Net::Driftwell::DownloadFileMetadataPtr Metadata(const std::string& content, const std::string& fileUrl,
                                                 const std::string& trackerUrl)
{
    return boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"swarm.bin", "application/octet-stream", content.size(), boost::posix_time::from_iso_string("20150701T130509"),
        Utility::HashAlgorithmType::Sha256, PieceSize, PieceHashesOf(content, PieceSize, Utility::HashAlgorithmType::Sha256),
        *Net::HttpUri::Parse(fileUrl), *Net::HttpUri::Parse(trackerUrl));
}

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
    tracker.Control("seed?swarm=/swarm&peer=seeder");
    TemporaryDirectory folder;
    const std::string content = PatternBytes(31, 7 * PieceSize + 999);
    // A port nothing listens on: every HTTP piece fails.
    const std::string fileUrl = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/files/swarm.bin";
    const auto metadata = Metadata(content, fileUrl, tracker.Url("/swarm"));
    WriteTextFile((folder.Path() / "seeder.bin").string(), content);
    const auto seederStore = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(8, 0xFF));
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const Net::Driftwell::IDriftwellFilePtr seeder = Net::Driftwell::DriftwellFile::Create(
        service, metadata, folder.Path() / "seeder.bin", seederStore, boost::make_shared<LoopbackConnector>("seeder"),
        Net::HttpClient::Create(), "seeder");
    seeder->StartDownloading([] {});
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

} // namespace
} // namespace Testing
} // namespace Tavrin
