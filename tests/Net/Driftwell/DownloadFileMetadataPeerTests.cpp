// The metadata's JSON form against Python's json, and the stand-in metadata writer of
// tools/download against our reader.

#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"

#include "Json/JsonText.h"
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Text/Base64.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

namespace fs = boost::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Python reads every value as it was meant (a length above 2^53 stays an integer, the
// name stays its characters) and writes the same compact sorted text back.
TEST(DownloadFileMetadataPeer, PythonReadsWhatWeWriteAsTheSameValues)
{
    const DownloadFileMetadata records[] = {
        DownloadFileMetadata(L"r\u00e9sum\u00e9 \U0001F4C4 \"final\" \\ a/b.pdf", "application/pdf",
                             (std::uint64_t(1) << 53) + 1, boost::posix_time::from_iso_string("20150701T130509.250000"),
                             Utility::HashAlgorithmType::Sha256, DownloadFileMetadata::MaxPieceLength,
                             Testing::PieceHashesOf("abc", 1, Utility::HashAlgorithmType::Sha256),
                             *HttpUri::Parse("https://files.example:8443/a%20b?x=1#f"),
                             *HttpUri::Parse("http://tracker.example/announce")),
        *Testing::MetadataOf(Testing::PatternBytes(1, 1000), 64, "http://files.example/report.pdf"),
    };
    for (const DownloadFileMetadata& record : records)
    {
        const std::string text = Testing::RecordText(record);
        SCOPED_TRACE(text);
        EXPECT_EQ(Testing::RunProgram(Testing::PythonWithModules() +
                                          " -c 'import json, sys; d = json.loads(sys.stdin.read()); "
                                          "assert all(type(d[k]) is int for k in (\"fileLength\", \"pieceLength\")); "
                                          "print(json.dumps(d, sort_keys=True, separators=(\",\", \":\"), "
                                          "ensure_ascii=False))'",
                                      text),
                  text);
    }
}

struct MakeMetadataFixture : testing::Test
{
    MakeMetadataFixture()
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << content;
        // 1 July 2015, 13:05:09 UTC.
        fs::last_write_time(file, 1435755909);
    }

    std::string Run(const std::string& arguments) const
    {
        return Testing::RunProgram(Testing::PythonWithModules() + " " MAKE_METADATA_SCRIPT " '" + file.string() +
                                   "' " + arguments);
    }

    Testing::TemporaryDirectory folder;
    fs::path file = folder.Path() / "files" / "r\xC3\xA9sum\xC3\xA9.pdf";
    std::string content = Testing::PatternBytes(2, 10000);
};

TEST_F(MakeMetadataFixture, ItsMetadataReadsAsTheRecordOfTheFile)
{
    for (const Utility::HashAlgorithmType type :
         {Utility::HashAlgorithmType::Sha1, Utility::HashAlgorithmType::Sha256, Utility::HashAlgorithmType::Md5})
    {
        const std::string hashType = *Utility::HashAlgorithmTypeToString(type);
        SCOPED_TRACE(hashType);
        const std::string expected = Testing::RecordText(
            *Testing::MetadataOf(content, 4096, "http://files.example/r%C3%A9sum%C3%A9.pdf", L"r\u00e9sum\u00e9.pdf", type));
        const std::string output = Run("http://files.example/r%C3%A9sum%C3%A9.pdf --tracker "
                                       "http://tracker.example/announce --piece-length 4096 --hash-type " +
                                       hashType + " --media-type application/pdf");
        EXPECT_EQ(Testing::RecordText(DeserializeFileMetadata(Json::StringToJson(output))), expected);
        // The same text byte for byte: the writer's form is the stand-in's.
        EXPECT_EQ(output, expected);
    }
}

TEST_F(MakeMetadataFixture, UnderAnHttpRootItIsNamedByTheBase64OfTheUrlPath)
{
    const fs::path www = folder.Path() / "www";
    const std::string url = "http://files.example:8080/files/report.pdf?version=2";
    const std::string path = "/files/report.pdf";
    const fs::path expected =
        www / "endpoint" / "fileDownloadMetadata" / Utility::Base64UrlEncode(path.data(), path.size());
    EXPECT_EQ(Utility::Base64UrlEncode(path.data(), path.size()), "L2ZpbGVzL3JlcG9ydC5wZGY=");

    EXPECT_EQ(Run(url + " --piece-length 1000 --www '" + www.string() + "'"), expected.string() + "\n");
    const DownloadFileMetadata metadata = DeserializeFileMetadata(Json::StringToJson(ReadFile(expected)));
    EXPECT_EQ(metadata.GetFileUrl().ToString(), url);
    EXPECT_EQ(metadata.GetHashType(), Utility::HashAlgorithmType::Sha1);
    EXPECT_EQ(metadata.GetPieceCount(), 10u);
    EXPECT_FALSE(metadata.GetTrackerUrl());
    EXPECT_EQ(boost::posix_time::to_iso_string(metadata.GetModificationDate()), "20150701T130509");
}

} // namespace
} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
