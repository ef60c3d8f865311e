// The metadata downloader over an HTTP client whose replies the test makes: what
// each reply is answered with, and that every bad one is answered once, with a code.
#include "Net/Driftwell/FileMetadataDownloader.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "Json/JsonText.h"
#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "ScriptedHttpClient.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// The client is scripted, so this host is never looked up. The tests expect the same text in the
// request and in the log lines.
const char* const MetadataUrl = "http://files.example/endpoint/fileDownloadMetadata/aHR0cA==";

struct Answer
{
    boost::system::error_code error;
    Net::Driftwell::DownloadFileMetadataPtr record;
};

// The constructor sends the request, so a test starts with one call pending and no answer. The
// handler runs inside Reply or Fail, so answers can be read as soon as they return. It captures
// this, so the fixture must outlive the reply.
struct MetadataFixture
{
    MetadataFixture()
        : http(boost::make_shared<ScriptedHttpClient>())
        , downloader(Net::Driftwell::FileMetadataDownloader::Create(http))
    {
        downloader->DownloadFileMetadata(
            boost::make_shared<Net::HttpUri>(*Net::HttpUri::Parse(MetadataUrl)),
            [this](const boost::system::error_code& error, const Net::Driftwell::DownloadFileMetadataPtr& record) {
                answers.push_back(Answer{error, record});
            });
    }

    // Answers the request with a reply of that status, content type and body.
    void Reply(std::uint32_t status, const std::string& contentType, const std::string& body)
    {
        // Guards front(), which needs an entry. A failure here returns from Reply only, and the
        // calling test runs on.
        ASSERT_EQ(http->pending.size(), 1u);
        // The call is copied and taken off the queue before its handler runs, so the handler can
        // change the queue without touching the entry in use.
        const ScriptedHttpClient::Call call = http->pending.front();
        http->pending.pop_front();
        call.handler(boost::system::error_code(),
                     boost::make_shared<Net::HttpResponse>(status, contentType, body, std::string(), Net::HttpHeaderMap()));
    }

    const boost::shared_ptr<ScriptedHttpClient> http;
    boost::shared_ptr<Net::Driftwell::FileMetadataDownloader> downloader;
    // One entry for each call of the handler, so a size of 1 shows that the request was answered,
    // and not twice.
    std::vector<Answer> answers;
};

::Json::Value GoodRecord()
{
    // The library's own serialiser writes the record, so its members carry the names that the
    // reader looks for.
    return Net::Driftwell::SerializeFileMetadata(*MetadataOf("0123456789abcdef", 4, "http://files.example/report.pdf"));
}

std::string Text(const ::Json::Value& value)
{
    return Json::JsonToString(value);
}

TEST(FileMetadataDownloader, AGetOfTheUrlWhoseRecordComesBack)
{
    MetadataFixture f;
    ASSERT_EQ(f.http->pending.size(), 1u);
    EXPECT_EQ(f.http->pending.front().request.GetMethod(), Net::HttpMethod::GET);
    EXPECT_EQ(f.http->pending.front().request.GetUri().ToString(), MetadataUrl);
    // The answer has to wait for the reply; sending the request must not call the handler.
    EXPECT_TRUE(f.answers.empty());
    f.Reply(200, "application/json", Text(GoodRecord()));
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_FALSE(f.answers[0].error) << f.answers[0].error.message();
    ASSERT_TRUE(f.answers[0].record);
    // Comparing the two records as text covers every member that the serialiser writes, without
    // naming them here.
    EXPECT_EQ(Text(Net::Driftwell::SerializeFileMetadata(*f.answers[0].record)), Text(GoodRecord()));
}

// The reply's status, then its content type, then its body decide; each refusal
// has its code and its line.
TEST(FileMetadataDownloader, RepliesOtherThanAJsonRecordAreRefusedWithTheirCodeAndLine)
{
    ProcessLogCapture& log = DriftwellLogLines();
    const std::string good = Text(GoodRecord());
    const std::string url = MetadataUrl;
    // The cases for status and content type carry a good record, so the body cannot be what is
    // refused. The type has to match application/json exactly: a charset parameter or other letter
    // case is enough for a refusal.
    const struct
    {
        std::uint32_t status;
        const char* type;
        std::string body;
        boost::system::error_code expected;
        std::string line;
    } cases[] = {
        {206, "application/json", good, Net::ErrorCategoryHttpStatus::MakeErrorCode(206),
         "E Failed to download meta-data file due to HttpStatus error from url=" + url + ":"},
        {304, "application/json", good, Net::ErrorCategoryHttpStatus::MakeErrorCode(304),
         "E Failed to download meta-data file due to HttpStatus error from url=" + url + ":"},
        {404, "application/json", good, Net::ErrorCategoryHttpStatus::MakeErrorCode(404),
         "E Failed to download meta-data file due to HttpStatus error from url=" + url + ":"},
        {200, "application/json; charset=utf-8", good, boost::system::errc::make_error_code(boost::system::errc::not_supported),
         "E ContentType(application/json; charset=utf-8) from url=" + url + " is not supported for download meta-data file"},
        {200, "Application/JSON", good, boost::system::errc::make_error_code(boost::system::errc::not_supported),
         "E ContentType(Application/JSON) from url=" + url + " is not supported for download meta-data file"},
        {200, "text/plain", good, boost::system::errc::make_error_code(boost::system::errc::not_supported),
         "E ContentType(text/plain) from url=" + url + " is not supported for download meta-data file"},
        {200, "application/json", "", boost::system::errc::make_error_code(boost::system::errc::no_message_available),
         "E Content is empty from url=" + url},
        // Text that is no JSON reads as an empty object: no file name.
        {200, "application/json", "<html>",
         Net::Driftwell::ErrorCategoryFileMetadataStatus::MakeErrorCode(Net::Driftwell::FileMetadataStatus::EmptyFileName),
         "E Failed to deserialize json file from url=" + url + " : "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type + " '" + c.body.substr(0, 10) + "'");
        // Counts the lines that begin with the expected text, as the comparison stops at its
        // length. A line shorter than that text does not match.
        const auto written = [&] {
            std::size_t n = 0;
            for (const std::string& line : log.Lines())
                n += line.compare(0, c.line.size(), c.line) == 0;
            return n;
        };
        // The log is shared by the cases, and those for 206, 304 and 404 expect the same text, so
        // finding the line would prove nothing. The count before and after must differ by exactly
        // one.
        const std::size_t before = written();
        MetadataFixture f;
        f.Reply(c.status, c.type, c.body);
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers[0].error, c.expected) << f.answers[0].error.message();
        EXPECT_FALSE(f.answers[0].record);
        EXPECT_EQ(written() - before, 1u) << c.line;
    }
}

// Bodies that the record reader refuses by exceptions that carry no code each get one
// answer, EBADMSG, and end nothing else; a failure that carries a code keeps it.
TEST(FileMetadataDownloader, RegressionBodiesTheReaderRefusesWithoutACodeAreAnsweredOnceWithBadMessage)
{
    // Each body starts from a fresh good record with one member replaced, so the reader has a
    // single thing to refuse. The name must be spelled as in the record, since operator[] would
    // add an unknown member and leave the real one good.
    const auto with = [](const char* member, const ::Json::Value& value) {
        ::Json::Value record = GoodRecord();
        record[member] = value;
        return Text(record);
    };
    const int badMessage = EBADMSG;
    // All but the last two bodies end in EBADMSG. The bytes ff and fe occur nowhere in valid
    // UTF-8, so that file name fails in the text conversion, while the unknown hash type is
    // well-formed text that the reader refuses with its own code.
    const struct
    {
        const char* name;
        std::string body;
        int expected; // 0: the record reader's own code, else a code in the system category
    } cases[] = {
        {"array root", "[1,2]", badMessage},
        {"number root", "7", badMessage},
        {"file name an object", with("fileName", ::Json::Value(::Json::objectValue)), badMessage},
        {"file length an array", with("fileLength", ::Json::Value(::Json::arrayValue)), badMessage},
        {"file length negative", with("fileLength", ::Json::Value(-5)), badMessage},
        {"piece hashes not Base64", with("pieceHashes", ::Json::Value("*&^%")), badMessage},
        {"file name not UTF-8", with("fileName", ::Json::Value(std::string("\xff\xfe", 2))), EILSEQ},
        {"hash type unknown", with("hashType", ::Json::Value("CRC-32")), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MetadataFixture f;
        f.Reply(200, "application/json", c.body);
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_FALSE(f.answers[0].record);
        // Two error codes are equal only if value and category both match, so the branches cannot
        // share one comparison: make_error_code puts bad_message in the generic category, while
        // EILSEQ is expected in the system category. With 0, only the category's name is checked.
        if (c.expected == badMessage)
            EXPECT_EQ(f.answers[0].error, boost::system::errc::make_error_code(boost::system::errc::bad_message))
                << f.answers[0].error.message();
        else if (c.expected != 0) // the text conversion attaches its own code
            EXPECT_EQ(f.answers[0].error, boost::system::error_code(c.expected, boost::system::system_category()))
                << f.answers[0].error.message();
        else
            EXPECT_EQ(f.answers[0].error.category().name(), std::string("FileMetaDataStatus"))
                << f.answers[0].error.message();
    }
}

// A fixture sends one request in its constructor, so each half of the test needs one of its own.
TEST(FileMetadataDownloader, ATransferErrorIsPassedOnAndAGoneDownloaderAnswersNothing)
{
    {
        MetadataFixture f;
        const boost::system::error_code refused =
            boost::system::errc::make_error_code(boost::system::errc::connection_refused);
        f.http->Fail(refused);
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers[0].error, refused);
    }
    MetadataFixture f;
    // Drops the fixture's pointer while the request is still pending. The client still holds the
    // handler, which must not keep the downloader alive; if it did, the good record below would be
    // answered.
    f.downloader.reset();
    f.Reply(200, "application/json", Text(GoodRecord()));
    // Reply has checked that a call was pending, so an empty list means that the reply was
    // delivered and ignored.
    EXPECT_TRUE(f.answers.empty());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
