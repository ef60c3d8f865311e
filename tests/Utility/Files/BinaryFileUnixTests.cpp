/*
 * Drives files opened through BinaryFileFactory in a temporary folder and checks contents,
 * position and length as well as the error code of each expected failure. Files are prepared and
 * read back with standard streams, so what is on disk is judged independently of the class under
 * test. Failing calls go through ErrorOf, which turns the exception into an errno value to
 * compare.
 */
#include "Utility/Files/BinaryFileUnix.h"

#include "Support/FileSizeLimit.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Files/BinaryFileFactory.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <fstream>
#include <functional>

using namespace Tavrin::Utility;
using Tavrin::Testing::TemporaryDirectory;

namespace {

struct BinaryFileFixture : testing::Test
{
    TemporaryDirectory folder;
    BinaryFileFactory& factory = *BinaryFileFactory::Instance();

    boost::filesystem::path Path(const char* name = "f.bin") const { return folder.Path() / name; }

    void Make(const std::string& content, const char* name = "f.bin") const
    {
        // The stream is a temporary: it closes at the end of this statement, so the content is
        // written out before the test goes on.
        std::ofstream(Path(name).string(), std::ios::binary) << content;
    }

    std::string Content(const char* name = "f.bin") const
    {
        std::ifstream in(Path(name).string(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// The error code the call failed with, as FilesystemException carries it.
int ErrorOf(const std::function<void()>& call, const boost::filesystem::path& expectedPath)
{
    // When nothing is thrown, the failure is recorded and 0 is returned, which matches none of the
    // expected codes. An exception of another type passes through and fails the test.
    try
    {
        call();
    }
    catch (const FilesystemException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(expectedPath.string())) << e.what();
        return Tavrin::Core::GetErrorCode(e).value();
    }
    ADD_FAILURE() << "no FilesystemException";
    return 0;
}

} // namespace

TEST_F(BinaryFileFixture, OpenModesCreateTruncateOrRequireAsTheyPromise)
{
    EXPECT_EQ(ENOENT, ErrorOf([&] { factory.OpenExisting(Path()); }, Path()));
    EXPECT_EQ(ENOENT, ErrorOf([&] { factory.OpenReadOnly(Path()); }, Path()));
    // CreateNew succeeds only while the file is absent, so the same call below must fail with
    // EEXIST.
    factory.CreateNew(Path());
    EXPECT_TRUE(boost::filesystem::exists(Path()));
    EXPECT_EQ(EEXIST, ErrorOf([&] { factory.CreateNew(Path()); }, Path()));

    // Four bytes tell the modes apart: OpenAlways and OpenExisting still report 4, CreateAlways
    // cuts the file to 0.
    Make("keep");
    EXPECT_EQ(4u, factory.OpenAlways(Path())->GetLength());
    EXPECT_EQ(4u, factory.OpenExisting(Path())->GetLength());
    EXPECT_EQ(0u, factory.CreateAlways(Path())->GetLength());
    EXPECT_EQ("", Content());
    EXPECT_EQ(0u, factory.OpenAlways(Path("new.bin"))->GetLength());
    // Opening read-only works on the existing file; it is the write that fails, with the code the
    // system gives for a descriptor not open for writing.
    EXPECT_EQ(EBADF, ErrorOf([&] {
                  const std::uint8_t byte = 1;
                  factory.OpenReadOnly(Path())->Write(ConstBufferDescriptor(&byte, 1), 0, 1);
              }, Path()));
}

TEST_F(BinaryFileFixture, ReadShortOfTheCountThrowsWithEioAfterReadingWhatThereIs)
{
    Make("0123456789");
    const IBinaryFilePtr file = factory.OpenReadOnly(Path());
    std::uint8_t buffer[16] = {};
    file->Seek(6);
    // Ten bytes from index 2 fit into the buffer of 16, so the range is accepted and the end of
    // the file causes the failure. From offset 6 only four bytes remain: "6789" lands at index 2
    // and the position stops at 10.
    EXPECT_EQ(EIO, ErrorOf([&] { file->Read(MutableBufferDescriptor(buffer, sizeof buffer), 2, 10); }, Path()));
    EXPECT_EQ(std::string("6789"), std::string(reinterpret_cast<char*>(buffer) + 2, 4));
    EXPECT_EQ(10u, file->GetPosition());
    // The file stays usable after a failed read.
    file->Seek(1);
    EXPECT_EQ(3u, file->Read(MutableBufferDescriptor(buffer, sizeof buffer), 0, 3));
    EXPECT_EQ(std::string("123"), std::string(reinterpret_cast<char*>(buffer), 3));
}

TEST_F(BinaryFileFixture, RangesOutsideTheBufferAreRefusedBeforeAnyIo)
{
    Make("0123456789");
    const IBinaryFilePtr file = factory.OpenExisting(Path());
    std::uint8_t buffer[4] = {};
    // 2 + 3 = 5 is more than the 4 bytes of the buffer.
    EXPECT_EQ(EINVAL, ErrorOf([&] { file->Read(MutableBufferDescriptor(buffer, 4), 2, 3); }, Path()));
    // An offset beyond the end is refused even when no bytes are asked for.
    EXPECT_EQ(EINVAL, ErrorOf([&] { file->Write(ConstBufferDescriptor(buffer, 4), 5, 0); }, Path()));
    // Here offset plus count wraps round to 0, so a range check that simply added the two would
    // let it pass.
    EXPECT_EQ(EINVAL, ErrorOf([&] { file->Read(MutableBufferDescriptor(buffer, 4), 1, std::size_t(-1)); }, Path()));
    EXPECT_EQ(0u, file->GetPosition());
    EXPECT_EQ("0123456789", Content());
}

TEST_F(BinaryFileFixture, WriteSeekTruncateAndLengthKeepThePosition)
{
    const IBinaryFilePtr file = factory.CreateAlways(Path());
    const std::string text = "hello world";
    // The arguments are the offset in the buffer and the count: bytes 6 to 10 are "world", and the
    // next call appends bytes 0 to 5, "hello ".
    file->Write(ConstBufferDescriptor(text.data(), text.size()), 6, 5);
    file->Write(ConstBufferDescriptor(text.data(), text.size()), 0, 6);
    file->Flush();
    EXPECT_EQ("worldhello ", Content());
    file->Seek(5);
    // Asking for the length must not move the position, which the truncation below uses as the new
    // end: at 5 "world" remains, at 0 nothing.
    EXPECT_EQ(11u, file->GetLength());
    EXPECT_EQ(5u, file->GetPosition());
    file->Truncate();
    EXPECT_EQ("world", Content());
    EXPECT_EQ(5u, file->GetPosition());
    file->Seek(0);
    file->Truncate();
    EXPECT_EQ(0u, file->GetLength());
    EXPECT_EQ(0u, file->GetPosition());
    EXPECT_EQ(Path(), file->GetPath());
}

// The system writes only what fits under a file-size limit and then refuses: the
// write must fail, not report the part as the whole.
TEST_F(BinaryFileFixture, ShortWriteIsAFailure)
{
    const IBinaryFilePtr file = factory.CreateAlways(Path());
    const std::string text(100, 'x');
    {
        // The inner block lifts the limit before the write that follows it. Of the 100 bytes 40
        // fit, and the rest is refused with EFBIG.
        Tavrin::Testing::FileSizeLimit limit(40);
        EXPECT_EQ(EFBIG, ErrorOf([&] { file->Write(ConstBufferDescriptor(text.data(), text.size()), 0, 100); },
                                 Path()));
    }
    EXPECT_EQ(40u, file->GetLength());
    // The failed write left the position after the 40 bytes that got through, so the remaining 60
    // bring the file to 100. From position 0 they would give a length of only 60.
    file->Write(ConstBufferDescriptor(text.data(), text.size()), 40, 60);
    EXPECT_EQ(100u, file->GetLength());
}
