// The download service end to end: DriftwellPeer programs (an endpoint with the
// session registry and the download manager component each) on the local edge, the
// file and its metadata on nginx, tools/download/tracker.py naming the peers. A file
// that the file server no longer has comes whole from a peer that downloaded it,
// through the edge relay sessions the components open and answer.
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Net/Driftwell/DownloadServiceStand.h"
#include "Support/DriftwellPeerProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

std::string FileText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One DriftwellPeer, its store in a folder of its own.
class ServicePeer : public DriftwellPeerProcess
{
public:
    ServicePeer(const LocalEdgeService& edge, const std::string& id, const std::string& download = std::string(),
                const std::string& destination = std::string())
        : DriftwellPeerProcess(edge, id, Options{download, destination, std::string(), std::string()})
    {
    }
};

class DriftwellServicePeer : public testing::Test, protected DownloadServiceStand
{
protected:
    DriftwellServicePeer() : content(PatternBytes(11, 3 * 1024 * 1024 + 1234))
    {
        nginx.AddFile("swarm.bin", content);
        const std::string copy = (www.Path() / "swarm.bin").string();
        std::ofstream(copy, std::ios::binary) << content;
        fileUrl = "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/files/swarm.bin";
        RunProgram(PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + copy + "' " + fileUrl +
                   " --piece-length 262144 --tracker " + tracker.Url("/swarm") + " --www '" + www.String() + "'");
    }

    const std::string content;
    std::string fileUrl;
};

TEST_F(DriftwellServicePeer, AFileTheServerNoLongerHasComesWholeFromAPeerThroughTheEdgeRelay)
{
    const std::string first = (downloads.Path() / "first.bin").string();
    ServicePeer seeder(edge, "peer-a", fileUrl, first);
    ASSERT_EQ(seeder.Next(std::chrono::seconds(60)), "connected");
    ASSERT_EQ(seeder.Next(std::chrono::seconds(120)), "downloaded application/octet-stream");
    EXPECT_TRUE(FileText(first) == content) << "the first copy differs";

    // The file server keeps the metadata but loses the file: every piece must come
    // from the seeder. Having finished with nobody to serve, the seeder has reported
    // itself stopped and left the swarm; the tracker lists it as a seed from now on.
    nginx.RemoveFile("swarm.bin");
    tracker.Control("seed?swarm=/swarm&peer=peer-a");
    const std::string second = (downloads.Path() / "second.bin").string();
    ServicePeer downloader(edge, "peer-b", fileUrl, second);
    ASSERT_EQ(downloader.Next(std::chrono::seconds(60)), "connected");
    EXPECT_EQ(downloader.Next(std::chrono::seconds(180)), "downloaded application/octet-stream")
        << downloader.Log() << "\nTRACKER:\n" << tracker.Log();
    EXPECT_TRUE(FileText(second) == content) << "the second copy differs";
    const std::string seederLog = seeder.Log();
    EXPECT_NE(seederLog.find("[DriftwellDownloadManagerComponent] {peer-b," + fileUrl + "} Respond succeeded"),
              std::string::npos)
        << seederLog;
    EXPECT_NE(downloader.Log().find("[DriftwellDownloadManagerComponent] {peer-a," + fileUrl + "} Initiate succeeded"),
              std::string::npos);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
