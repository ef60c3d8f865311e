#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"

#include "Json/JsonText.h"
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/Base64.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <json/value.h>

#include <cerrno>
#include <functional>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

using Testing::RecordText;

std::string Base64OfLength(std::size_t bytes)
{
    return Utility::Base64Encode(Testing::PatternBytes(7, bytes).data(), bytes);
}

// A valid document: 10 bytes in pieces of 4 with MD5 digests, so 48 bytes of hashes.
::Json::Value Document()
{
    ::Json::Value value(::Json::objectValue);
    value["fileName"] = "report.pdf";
    value["mediaType"] = "application/pdf";
    value["fileLength"] = 10;
    value["modificationDate"] = "20150701T130509";
    value["hashType"] = "MD5";
    value["pieceLength"] = 4;
    value["pieceHashes"] = Base64OfLength(48);
    value["fileUrl"] = "http://files.example/report.pdf";
    value["trackerUrl"] = "http://tracker.example/announce";
    return value;
}

std::string CodeText(const std::exception& e)
{
    if (!Core::HasErrorCode(e))
        return std::string();
    const boost::system::error_code& code = Core::GetErrorCode(e);
    return std::string(" ") + code.category().name() + ":" + std::to_string(code.value());
}

// "record", or the exception the reader threw with the code it carries.
std::string Outcome(const ::Json::Value& value)
{
    try
    {
        DeserializeFileMetadata(value);
        return "record";
    }
    catch (const Utility::FormatException& e)
    {
        return "FormatException" + CodeText(e);
    }
    catch (const Utility::SerializationException& e)
    {
        return "SerializationException" + CodeText(e);
    }
    catch (const Utility::StringConversionException& e)
    {
        return "StringConversionException" + CodeText(e);
    }
    catch (const ::Json::LogicError&)
    {
        return "Json::LogicError";
    }
}

std::string Status(int code)
{
    return "FormatException FileMetaDataStatus:" + std::to_string(code);
}

TEST(DownloadFileMetadata, ReadingRulesAcceptOrRefuseEachDocumentWithItsCode)
{
    struct Case
    {
        const char* what;
        std::function<void(::Json::Value&)> change;
        std::string outcome;
    };
    const Case cases[] = {
        {"the base document", [](::Json::Value&) {}, "record"},
        {"members it does not know", [](::Json::Value& v) { v["other"] = ::Json::Value(::Json::arrayValue); },
         "record"},
        {"an empty file name", [](::Json::Value& v) { v["fileName"] = ""; }, Status(1)},
        {"no file name", [](::Json::Value& v) { v.removeMember("fileName"); }, Status(1)},
        {"an empty file name before every later fault",
         [](::Json::Value& v) {
             v["fileName"] = "";
             v["modificationDate"] = "";
             v["hashType"] = "x";
             v["pieceLength"] = 0;
             v["fileUrl"] = "";
         },
         Status(1)},
        {"a file name that is not UTF-8", [](::Json::Value& v) { v["fileName"] = "r\xff.pdf"; },
         "StringConversionException system:" + std::to_string(EILSEQ)},
        {"a negative file length", [](::Json::Value& v) { v["fileLength"] = -1; }, "Json::LogicError"},
        {"no file length: an empty file",
         [](::Json::Value& v) {
             v.removeMember("fileLength");
             v["pieceHashes"] = "";
         },
         "record"},
        {"an empty date", [](::Json::Value& v) { v["modificationDate"] = ""; }, Status(2)},
        {"no date", [](::Json::Value& v) { v.removeMember("modificationDate"); }, Status(2)},
        {"a date with separators", [](::Json::Value& v) { v["modificationDate"] = "2015-07-01T13:05:09"; },
         Status(3)},
        {"a date that does not exist", [](::Json::Value& v) { v["modificationDate"] = "20150230T130509"; },
         Status(3)},
        {"a date without a time", [](::Json::Value& v) { v["modificationDate"] = "20150701"; }, Status(3)},
        {"the text of no date", [](::Json::Value& v) { v["modificationDate"] = "not-a-date-time"; }, Status(3)},
        {"a date with microseconds", [](::Json::Value& v) { v["modificationDate"] = "20150701T130509.250000"; },
         "record"},
        {"SHA256 without the hyphen", [](::Json::Value& v) { v["hashType"] = "SHA256"; }, Status(4)},
        {"CRC-32, which pieces never use", [](::Json::Value& v) { v["hashType"] = "CRC32"; }, Status(4)},
        {"no hash type", [](::Json::Value& v) { v.removeMember("hashType"); }, Status(4)},
        {"sha-256 in lower case",
         [](::Json::Value& v) {
             v["hashType"] = "sha-256";
             v["pieceHashes"] = Base64OfLength(96);
         },
         "record"},
        {"a piece length of 0", [](::Json::Value& v) { v["pieceLength"] = 0; }, Status(5)},
        {"no piece length", [](::Json::Value& v) { v.removeMember("pieceLength"); }, Status(5)},
        {"47 bytes of hashes for three MD5 pieces", [](::Json::Value& v) { v["pieceHashes"] = Base64OfLength(47); },
         Status(6)},
        {"49 bytes of hashes for three MD5 pieces", [](::Json::Value& v) { v["pieceHashes"] = Base64OfLength(49); },
         Status(6)},
        {"hashes that are not Base64", [](::Json::Value& v) { v["pieceHashes"] = "AAAA=AAA"; }, "FormatException"},
        {"a file of 0 bytes in pieces of 1 with no hashes",
         [](::Json::Value& v) {
             v["fileLength"] = 0;
             v["pieceLength"] = 1;
             v["pieceHashes"] = "";
         },
         "record"},
        {"an empty file URL", [](::Json::Value& v) { v["fileUrl"] = ""; }, Status(7)},
        {"a file URL of another scheme", [](::Json::Value& v) { v["fileUrl"] = "ftp://files.example/r"; },
         Status(7)},
        {"no tracker URL", [](::Json::Value& v) { v.removeMember("trackerUrl"); }, "record"},
        {"an empty tracker URL", [](::Json::Value& v) { v["trackerUrl"] = ""; }, "record"},
        {"a tracker URL without ://", [](::Json::Value& v) { v["trackerUrl"] = "tracker.example/announce"; },
         Status(8)},
        {"a tracker URL of another scheme", [](::Json::Value& v) { v["trackerUrl"] = "udp://tracker.example/"; },
         Status(8)},
        {"an array", [](::Json::Value& v) { v = ::Json::Value(::Json::arrayValue); }, "SerializationException"},
        {"a text", [](::Json::Value& v) { v = "report.pdf"; }, "SerializationException"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::Json::Value value = Document();
        c.change(value);
        EXPECT_EQ(Outcome(value), c.outcome);
    }
}

TEST(DownloadFileMetadata, ReaderFillsEveryField)
{
    ::Json::Value value = Document();
    value["fileName"] = "r\xC3\xA9sum\xC3\xA9.pdf";
    const DownloadFileMetadata metadata = DeserializeFileMetadata(value);
    EXPECT_EQ(metadata.GetFileName(), L"r\u00e9sum\u00e9.pdf");
    EXPECT_EQ(metadata.GetMediaType(), "application/pdf");
    EXPECT_EQ(metadata.GetFileLength(), 10u);
    EXPECT_EQ(metadata.GetModificationDate(),
              boost::posix_time::ptime(boost::gregorian::date(2015, 7, 1), boost::posix_time::time_duration(13, 5, 9)));
    EXPECT_EQ(metadata.GetHashType(), Utility::HashAlgorithmType::Md5);
    EXPECT_EQ(metadata.GetPieceLength(), 4u);
    EXPECT_EQ(metadata.GetHashLength(), 16u);
    EXPECT_EQ(metadata.GetPieceCount(), 3u);
    ASSERT_TRUE(metadata.GetPieceHashes());
    EXPECT_EQ(Utility::Base64Encode(*metadata.GetPieceHashes()), Base64OfLength(48));
    EXPECT_EQ(metadata.GetFileUrl().ToString(), "http://files.example/report.pdf");
    ASSERT_TRUE(metadata.GetTrackerUrl());
    EXPECT_EQ(metadata.GetTrackerUrl()->ToString(), "http://tracker.example/announce");
}

TEST(DownloadFileMetadata, WriterGivesTheCompactSortedFormThatReadsBackTheSame)
{
    ::Json::Value value = Document();
    value["hashType"] = "md5";
    const DownloadFileMetadata withTracker = DeserializeFileMetadata(value);
    EXPECT_EQ(RecordText(withTracker),
              "{\"fileLength\":10,\"fileName\":\"report.pdf\",\"fileUrl\":\"http://files.example/report.pdf\","
              "\"hashType\":\"MD5\",\"mediaType\":\"application/pdf\",\"modificationDate\":\"20150701T130509\","
              "\"pieceHashes\":\"" +
                  Base64OfLength(48) +
                  "\",\"pieceLength\":4,\"trackerUrl\":\"http://tracker.example/announce\"}\n");

    value.removeMember("trackerUrl");
    value["modificationDate"] = "20150701T130509.250000";
    // The largest length has more pieces than a test can hold digests for: the record
    // is made directly and only its text is looked at.
    const DownloadFileMetadata large(L"a\"b\\c", "", 18446744073709551615u,
                                     boost::posix_time::from_iso_string("20150701T130509.250000"),
                                     Utility::HashAlgorithmType::Sha256, 3,
                                     boost::make_shared<Utility::SimpleBuffer>(), *HttpUri::Parse("https://h/x?q#f"),
                                     boost::none);
    const std::string text = RecordText(large);
    EXPECT_EQ(text.find("trackerUrl"), std::string::npos);
    EXPECT_NE(text.find("\"fileLength\":18446744073709551615,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"modificationDate\":\"20150701T130509.250000\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"fileName\":\"a\\\"b\\\\c\""), std::string::npos) << text;

    for (const ::Json::Value& document : {Document(), value})
    {
        const DownloadFileMetadata record = DeserializeFileMetadata(document);
        const DownloadFileMetadata again = DeserializeFileMetadata(Json::StringToJson(RecordText(record)));
        EXPECT_EQ(RecordText(again), RecordText(record));
    }
}

TEST(DownloadFileMetadata, RegressionPieceLengthAbove64MiBIsRefused)
{
    ::Json::Value value = Document();
    value["hashType"] = "SHA-1";
    value["fileLength"] = DownloadFileMetadata::MaxPieceLength;
    value["pieceLength"] = DownloadFileMetadata::MaxPieceLength;
    value["pieceHashes"] = Base64OfLength(20);
    EXPECT_EQ(DownloadFileMetadata::MaxPieceLength, 64u * 1024 * 1024);
    EXPECT_EQ(Outcome(value), "record");

    // One terabyte in one piece with one digest is otherwise valid metadata.
    for (const ::Json::UInt64 length : {DownloadFileMetadata::MaxPieceLength + 1, ::Json::UInt64(1) << 40})
    {
        SCOPED_TRACE(length);
        value["fileLength"] = length;
        value["pieceLength"] = length;
        EXPECT_EQ(Outcome(value), "FormatException generic:" + std::to_string(EOVERFLOW));
    }
}

// 2^60 pieces of MD5 digests need 2^64 bytes of hashes, which is 0 modulo 2^64.
TEST(DownloadFileMetadata, RegressionHashLengthThatOverflowsIsRefused)
{
    ::Json::Value value = Document();
    value["fileLength"] = ::Json::UInt64(1) << 60;
    value["pieceLength"] = 1;
    value["pieceHashes"] = "";
    EXPECT_EQ(Outcome(value), Status(6));
}

TEST(ErrorCategoryFileMetadataStatus, NamesEachCodeAndNothingElse)
{
    const char* const messages[] = {
        "Successful deserialization", "Empty File name",       "Empty Date Time",
        "Invalid Date Time",          "Invalid HashType string", "Piece Length is zero",
        "Invalid Hash pieces",        "Invalid file url",      "Invalid tracker url",
    };
    const ErrorCategoryFileMetadataStatus& category = *ErrorCategoryFileMetadataStatus::Instance();
    EXPECT_STREQ(category.name(), "FileMetaDataStatus");
    for (int code = 0; code < 9; ++code)
    {
        SCOPED_TRACE(code);
        const boost::system::error_code error =
            ErrorCategoryFileMetadataStatus::MakeErrorCode(static_cast<FileMetadataStatus>(code));
        EXPECT_EQ(error.value(), code);
        EXPECT_EQ(&error.category(), &category);
        EXPECT_EQ(error.message(), messages[code]);
        EXPECT_EQ(error.default_error_condition(), boost::system::error_condition(code, category));
    }
    EXPECT_EQ(category.message(9), "unknown error");
    EXPECT_EQ(category.message(-1), "unknown error");
}

} // namespace
} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
