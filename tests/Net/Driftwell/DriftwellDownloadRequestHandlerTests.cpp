// The download request handler over a real disk file: requests wait for the end of
// the download, then each gets its own copy or the download's error.
#include "Net/Driftwell/DriftwellDownloadRequestHandler.h"

#include "DriftwellWireFixture.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Support/TemporaryDirectory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// Follows copy requests from AddRequest to their callbacks: the handler keeps them until Complete
// gives the download's result, then copies the file for each or answers with the error. Complete
// itself calls nobody back; the answers come when RunAll runs the service. The result stays stored
// in the handler and decides how requests made afterwards are answered.
const std::string Prefix = "[DriftwellDownloadRequestHandler file.bin] ";

// The file is written straight to its path, since no coordinator fills it here. The handler gets
// plain pointers to the disk file and the media type, so it is declared after both.
struct RequestFixture : WireFixture
{
    RequestFixture()
        : disk(folder.Path() / "file.bin", boost::posix_time::from_iso_string("20150701T130509"))
        , mediaType("application/pdf")
        , handler(service, &disk, &mediaType, "Tavrin.Net.Driftwell", Prefix)
    {
        std::ofstream((folder.Path() / "file.bin").string(), std::ios::binary) << "content";
    }

    void Request(const std::string& name)
    {
        // The name is captured by value because the callback runs after Request has returned. A
        // failed download gives no media type, so its line ends in a space after the error number.
        handler.AddRequest(folder.Path() / name, [this, name](const boost::system::error_code& e, const std::string& t) {
            answers.push_back(name + " " + (e ? std::to_string(e.value()) : "ok") + " " + t);
        });
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream in((folder.Path() / name).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TemporaryDirectory folder;
    Net::Driftwell::DriftwellDiskFile disk;
    const std::string mediaType;
    Net::Driftwell::DriftwellDownloadRequestHandler handler;
    std::vector<std::string> answers;
};

TEST(DriftwellDownloadRequestHandler, RequestsWaitForTheDownloadAndAreServedInOrder)
{
    ProcessLogCapture& log = DriftwellLogLines();
    RequestFixture f;
    // Longer than "content", so leftovers of the old file would show in the read below.
    std::ofstream((f.folder.Path() / "a.pdf").string()) << "an older file that the copy replaces";
    f.Request("a.pdf");
    f.Request("b.pdf");
    // The same target twice: requests are not merged, so three wait and a.pdf is answered twice.
    f.Request("a.pdf");
    f.RunAll();
    EXPECT_TRUE(f.answers.empty());
    EXPECT_EQ(f.handler.GetWaitingCount(), 3u);
    f.handler.Complete(boost::system::error_code());
    EXPECT_TRUE(f.answers.empty());
    f.RunAll();
    EXPECT_EQ(f.answers, (std::vector<std::string>{"a.pdf ok application/pdf", "b.pdf ok application/pdf",
                                                  "a.pdf ok application/pdf"}));
    EXPECT_EQ(f.Read("a.pdf"), "content");
    EXPECT_EQ(log.Count("I " + Prefix + "Copied file to " + (f.folder.Path() / "b.pdf").string()), 1u);
    // Later requests are served at once; one whose copy fails gets its own error.
    f.Request("missing/c.pdf");
    f.Request("d.pdf");
    f.RunAll();
    ASSERT_EQ(f.answers.size(), 5u);
    // 2 is ENOENT, as the folder "missing" does not exist; this failure does not keep d.pdf from
    // being served.
    EXPECT_EQ(f.answers[3].substr(0, 16), "missing/c.pdf 2 ");
    EXPECT_EQ(f.answers[4], "d.pdf ok application/pdf");
}

TEST(DriftwellDownloadRequestHandler, AFailedDownloadAnswersEveryRequestWithItsError)
{
    ProcessLogCapture& log = DriftwellLogLines();
    RequestFixture f;
    f.Request("a.pdf");
    f.handler.Complete(boost::system::errc::make_error_code(boost::system::errc::timed_out));
    // Answered with the time-out although the service first runs after the second Complete: a
    // request takes the result stored when it is made.
    f.Request("b.pdf");
    // A later result replaces the stored one for later requests.
    f.handler.Complete(boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
    f.Request("c.pdf");
    f.RunAll();
    EXPECT_EQ(f.answers, (std::vector<std::string>{"a.pdf " + std::to_string(ETIMEDOUT) + " ",
                                                  "b.pdf " + std::to_string(ETIMEDOUT) + " ",
                                                  "c.pdf " + std::to_string(ECANCELED) + " "}));
    EXPECT_FALSE(boost::filesystem::exists(f.folder.Path() / "a.pdf"));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // 23 is the length of the message up to the path; the rest is not compared.
    EXPECT_EQ(lines.back().substr(0, 2 + Prefix.size() + 23), "E " + Prefix + "Failed to copy file to ");
}

} // namespace
} // namespace Testing
} // namespace Tavrin
