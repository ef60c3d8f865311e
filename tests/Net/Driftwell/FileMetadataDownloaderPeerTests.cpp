// The metadata downloader against nginx serving make_metadata.py's documents: a
// record, and each kind of reply it refuses, with the code it gives.
#include "Net/Driftwell/FileMetadataDownloader.h"

#include "DriftwellTestFiles.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpClient.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

// make_metadata.py's documents, from the test's own folder: without an extension they
// go out as application/json; /utf8/ adds a charset, /partial/ and /unchanged/ answer
// 206 and 304 with no regard to the request.
std::string MetadataLocations(const std::string& www)
{
    // The location and its alias both end in a slash, so nginx swaps one prefix for the other, and
    // /utf8/NAME serves the same file as /endpoint/fileDownloadMetadata/NAME. charset_types has to
    // name application/json, since nginx does not add a charset to that type by default.
    return "    location /endpoint/fileDownloadMetadata/ { alias " + www +
           "/endpoint/fileDownloadMetadata/; default_type application/json; }\n"
           "    location /utf8/ { alias " + www +
           "/endpoint/fileDownloadMetadata/; default_type application/json; charset utf-8;"
           " charset_types application/json; }\n"
           "    location /partial/ { default_type application/json; return 206 '{}'; }\n"
           "    location /unchanged/ { return 304; }\n";
}

// Members are built in the order they are declared, and the constructor depends on it:
// certificates and nginx take paths from folder and www, which must exist first. Destruction runs
// the other way, so nginx goes before the folders it serves from.
class FileMetadataDownloaderPeer : public testing::Test
{
protected:
    FileMetadataDownloaderPeer() : nginx(certificates, MetadataLocations(www.String())), content(PatternBytes(5, 100000))
    {
        nginx.AddFile("doc.bin", content);
        const std::string copy = (www.Path() / "doc.bin").string();
        std::ofstream(copy, std::ios::binary) << content;
        fileUrl = Base() + "/files/doc.bin";
        // The script gets the local copy to read and, as the file's address, the URL under which
        // nginx serves the same bytes. That URL is what the record must give back.
        const std::string written = RunProgram(PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + copy + "' " +
                                               fileUrl + " --piece-length 16384 --www '" + www.String() + "'");
        // The first line of the output is taken as the path of the document written. Its last
        // component is the name that the tests append to a location.
        name = boost::filesystem::path(written.substr(0, written.find('\n'))).filename().string();
        // A stream opened and dropped at once leaves a file of zero bytes for the empty body case.
        // An ofstream creates no folders, so this one has to exist by now.
        std::ofstream((www.Path() / "endpoint" / "fileDownloadMetadata" / "empty").string());
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(nginx.httpPort); }

    // Makes the asynchronous download a blocking call: the handler fills the promise and the
    // caller waits on its future. A promise takes one value, so the handler must run no more than
    // once. The url has to be one that HttpUri can parse, as the result is dereferenced straight
    // away.
    std::pair<boost::system::error_code, Net::Driftwell::DownloadFileMetadataPtr> Get(const std::string& url)
    {
        std::promise<std::pair<boost::system::error_code, Net::Driftwell::DownloadFileMetadataPtr>> answer;
        downloader->DownloadFileMetadata(
            boost::make_shared<Net::HttpUri>(*Net::HttpUri::Parse(url)),
            [&](const boost::system::error_code& error, const Net::Driftwell::DownloadFileMetadataPtr& record) {
                answer.set_value(std::make_pair(error, record));
            });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }

    TemporaryDirectory folder;
    TemporaryDirectory www;
    TestCertificates certificates{folder.String()};
    NginxPeer nginx;
    const std::string content;
    std::string fileUrl;
    std::string name;
    const boost::shared_ptr<Net::Driftwell::FileMetadataDownloader> downloader =
        Net::Driftwell::FileMetadataDownloader::Create(Net::HttpClient::Create());
};

TEST_F(FileMetadataDownloaderPeer, TheDocumentOfAFileReadsAsItsRecord)
{
    const auto result = Get(Base() + "/endpoint/fileDownloadMetadata/" + name);
    ASSERT_FALSE(result.first) << result.first.message();
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->GetFileUrl().ToString(), fileUrl);
    EXPECT_EQ(result.second->GetFileLength(), content.size());
    // Six full pieces of 16384 bytes cover 98304 of the 100000, and the last 1696 need a seventh.
    EXPECT_EQ(result.second->GetPieceCount(), 7u);
}

TEST_F(FileMetadataDownloaderPeer, RefusedRepliesGiveTheirCodes)
{
    // The /utf8/ case asks for the very document that the test above accepts, so the charset
    // parameter alone causes its refusal. The empty file goes out with status 200 and the accepted
    // type, which leaves only its missing body to refuse.
    const struct
    {
        std::string path;
        boost::system::error_code expected;
    } cases[] = {
        {"/utf8/" + name, boost::system::errc::make_error_code(boost::system::errc::not_supported)},
        {"/partial/" + name, Net::ErrorCategoryHttpStatus::MakeErrorCode(206)},
        {"/unchanged/" + name, Net::ErrorCategoryHttpStatus::MakeErrorCode(304)},
        {"/endpoint/fileDownloadMetadata/nothing-here", Net::ErrorCategoryHttpStatus::MakeErrorCode(404)},
        {"/endpoint/fileDownloadMetadata/empty",
         boost::system::errc::make_error_code(boost::system::errc::no_message_available)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto result = Get(Base() + c.path);
        EXPECT_EQ(result.first, c.expected) << result.first.message();
        EXPECT_FALSE(result.second);
    }
    // Nothing listens there: the transfer's own code.
    const auto refused = Get("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/endpoint/fileDownloadMetadata/x");
    EXPECT_EQ(refused.first, Net::Curl::ErrorCategoryCurl::MakeErrorCode(7)) << refused.first.message(); // CURLE_COULDNT_CONNECT
    EXPECT_FALSE(refused.second);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
