/*
 * Checks a disk file object against real files in a temporary folder: how it opens, reads and
 * writes, and how it copies itself to a destination. A table of cases drives the open modes and
 * compares the error, the object's state and the bytes left on disk. The copy tests look at the
 * destination's content and date and at the folder listing, so a leftover working file would be
 * noticed. The last test kills a child process during its copies to show that the destination is
 * replaced as a whole.
 */
#include "Net/Driftwell/DriftwellDiskFile.h"

#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Support/ChildProcess.h"
#include "Support/FileSizeLimit.h"
#include "Support/ScopedTimeZone.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

namespace fs = boost::filesystem;

// 1 July 2015, 13:05:09 UTC.
const std::time_t ModificationTime = 1435755909;

// The same moment as ModificationTime plus three quarters of a second. File times are compared in
// whole seconds, so rounding up would give 1435755910 and fail.
boost::posix_time::ptime ModificationDate()
{
    return boost::posix_time::from_iso_string("20150701T130509.750000");
}

// The stream is a temporary that closes at the end of the statement, so the content is in the file
// before the next step of a test.
void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << content;
}

// A missing file reads as an empty string, so callers that care about the difference have to check
// that the file exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The errno of the FilesystemException that call throws, 0 when it throws none.
int ErrorOf(const std::function<void()>& call)
{
    // Only FilesystemException is turned into a number. An exception of another type goes through
    // and fails the test.
    try
    {
        call();
    }
    catch (const Utility::FilesystemException& e)
    {
        // The -1 keeps an exception that carries no error code apart from 0, which stands for no
        // exception.
        return Core::HasErrorCode(e) ? Core::GetErrorCode(e).value() : -1;
    }
    return 0;
}

// Building the object neither opens nor creates anything, so each test can first put the file it
// needs at path.
struct DiskFileFixture : testing::Test
{
    Testing::TemporaryDirectory folder;
    fs::path path = folder.Path() / "report.pdf_ABCDEFGHIJKLMNOP";
    DriftwellDiskFile file{path, ModificationDate()};
};

TEST_F(DiskFileFixture, OpensReadsAndWritesAsEachModePromises)
{
    // One row holds the file before, the steps, and what must be true afterwards. Only the last
    // step may fail, since ErrorOf stops at the first exception.
    struct Case
    {
        const char* what;
        std::optional<std::string> initial; // none: no file
        std::function<void(DriftwellDiskFile&, const fs::path&)> act;
        int error; // of the last step
        std::optional<std::string> content; // none: no file
        bool open;
        bool writable;
    };
    const Case cases[] = {
        {"Create empties a file", "content", [](DriftwellDiskFile& f, const fs::path&) { f.Create(); }, 0, "", true,
         true},
        {"Create makes a missing file", std::nullopt, [](DriftwellDiskFile& f, const fs::path&) { f.Create(); }, 0, "",
         true, true},
        {"OpenForWriting keeps the content", "content",
         [](DriftwellDiskFile& f, const fs::path&) { f.OpenForWriting(); }, 0, "content", true, true},
        {"OpenForReading keeps the content", "content",
         [](DriftwellDiskFile& f, const fs::path&) { f.OpenForReading(); }, 0, "content", true, false},
        {"OpenForWriting of a missing file", std::nullopt,
         [](DriftwellDiskFile& f, const fs::path&) { f.OpenForWriting(); }, ENOENT, std::nullopt, false, false},
        {"OpenForReading of a missing file", std::nullopt,
         [](DriftwellDiskFile& f, const fs::path&) { f.OpenForReading(); }, ENOENT, std::nullopt, false, false},
        {"a failed open keeps the open file", "content",
         [](DriftwellDiskFile& f, const fs::path& p) {
             // On Linux an open file stays usable after its name is removed. The reopening then
             // fails with ENOENT, and the object must still hold its earlier, writable file while
             // nothing is left at the path.
             f.OpenForWriting();
             fs::remove(p);
             f.OpenForReading();
         },
         ENOENT, std::nullopt, true, true},
        {"Close", "content",
         [](DriftwellDiskFile& f, const fs::path&) {
             f.OpenForWriting();
             f.Close();
         },
         0, "content", false, false},
        {"5 bytes at 20 of a new file", std::nullopt,
         [](DriftwellDiskFile& f, const fs::path&) {
             f.Create();
             const std::string bytes = "..abcde..";
             // Takes 5 bytes from index 2 of the source, "abcde", and writes them at file offset
             // 20. The gap before them reads as 20 zero bytes, and the length becomes 20 + 5 = 25.
             f.Write(20, Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 2, 5);
             EXPECT_EQ(f.GetLength(), 25u);
         },
         0, std::string(20, '\0') + "abcde", true, true},
        {"a read within the file", "0123456789abcdefghijklmno",
         [](DriftwellDiskFile& f, const fs::path&) {
             f.OpenForReading();
             std::string bytes(8, '.');
             // The file has ten digits and the letters a to o, so offset 20 is 'k'. The five bytes
             // go to index 1 of the buffer, and the dots around them must survive.
             f.Read(20, Utility::MutableBufferDescriptor(&bytes[0], bytes.size()), 1, 5);
             EXPECT_EQ(bytes, ".klmno..");
             EXPECT_EQ(f.GetLength(), 25u);
         },
         0, "0123456789abcdefghijklmno", true, false},
        {"10 bytes at 20 of a 25-byte file", "0123456789abcdefghijklmno",
         [](DriftwellDiskFile& f, const fs::path&) {
             f.OpenForReading();
             std::string bytes(10, '.');
             // Only 5 of the 10 bytes exist. A short read is an error, not a partial success.
             f.Read(20, Utility::MutableBufferDescriptor(&bytes[0], bytes.size()), 0, 10);
         },
         EIO, "0123456789abcdefghijklmno", true, false},
        {"a write to a file open for reading", "content",
         [](DriftwellDiskFile& f, const fs::path&) {
             f.OpenForReading();
             f.Write(0, Utility::ConstBufferDescriptor("x", 1), 0, 1);
         },
         EBADF, "content", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left behind; removing a missing file is not an error.
        fs::remove(path);
        if (c.initial)
            WriteFile(path, *c.initial);
        // Each case gets an object of its own, so no open state carries over from the case before.
        DriftwellDiskFile disk(path, ModificationDate());
        EXPECT_FALSE(disk.IsOpen());
        EXPECT_FALSE(disk.IsWritable());
        EXPECT_EQ(ErrorOf([&] { c.act(disk, path); }), c.error);
        EXPECT_EQ(disk.IsOpen(), c.open);
        EXPECT_EQ(disk.IsWritable(), c.writable);
        // Some cases get here with the file closed or never opened, so Close has to accept that
        // too.
        disk.Close();
        EXPECT_EQ(fs::exists(path), c.content.has_value());
        if (c.content)
        {
            EXPECT_EQ(ReadFile(path), *c.content);
        }
    }
}

TEST_F(DiskFileFixture, CreatedFileHasMode0644)
{
    // The process mask takes bits away from the mode a file is created with. Under a common mask
    // of 022 a mode of 0666 would also end up as 0644, so the mask is cleared for the call and put
    // back afterwards.
    const mode_t old = ::umask(0);
    file.Create();
    ::umask(old);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
}

TEST_F(DiskFileFixture, CopyReplacesTheDestinationAndDatesItInUtcWhateverTheZone)
{
    WriteFile(path, "the whole file");
    file.OpenForReading();
    const fs::path destination = folder.Path() / "Report.pdf";
    // In POSIX zone strings the sign is reversed: the first is 3:30 behind UTC, the second 14
    // hours ahead. A date taken as local time would be off by that much.
    for (const char* zone : {"<-0330>3:30", "<+14>-14"})
    {
        SCOPED_TRACE(zone);
        Testing::ScopedTimeZone timeZone(zone);
        // The old content is longer than the new, so a copy that merely wrote over it would leave
        // a tail.
        WriteFile(destination, "an older and longer file");
        // Starts out as an error to prove that a successful CopyTo clears it.
        boost::system::error_code error = boost::system::errc::make_error_code(boost::system::errc::io_error);
        file.CopyTo(destination, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(ReadFile(destination), "the whole file");
        EXPECT_EQ(fs::last_write_time(destination), ModificationTime);
        EXPECT_EQ(Testing::Listing(folder.Path()), (std::vector<std::string>{"Report.pdf", path.filename().string()}));
    }
}

TEST_F(DiskFileFixture, CopyToAMissingFolderReportsTheErrorAndWritesNothing)
{
    WriteFile(path, "the whole file");
    boost::system::error_code error;
    // The failure comes back through the error argument; an exception here would fail the test.
    file.CopyTo(folder.Path() / "missing" / "Report.pdf", error);
    EXPECT_EQ(error, boost::system::errc::no_such_file_or_directory) << error.message();
    EXPECT_EQ(Testing::Listing(folder.Path()), std::vector<std::string>{path.filename().string()});
}

// Copying onto the destination itself cut a good file short when the disk filled up.
TEST_F(DiskFileFixture, RegressionFailedCopyLeavesTheOldDestination)
{
    WriteFile(path, Testing::PatternBytes(1, 1 << 20));
    const fs::path destination = folder.Path() / "Report.pdf";
    WriteFile(destination, "old bytes!");
    boost::system::error_code error;
    {
        // The source is 1 MiB and the limit 64 KiB, so the copy fails after it has begun. The
        // limit ends with this block, before the results are examined.
        Testing::FileSizeLimit limit(64 * 1024);
        file.CopyTo(destination, error);
    }
    EXPECT_EQ(error, boost::system::errc::file_too_large) << error.message();
    // Compared whole but reported by length: a cut copy is 64 KiB of noise.
    const std::string kept = ReadFile(destination);
    EXPECT_TRUE(kept == "old bytes!") << "the destination holds " << kept.size() << " bytes";
    EXPECT_EQ(Testing::Listing(folder.Path()), (std::vector<std::string>{"Report.pdf", path.filename().string()}));
}

// A destination replaced by renaming shows a new inode, and one rewritten in place a new size or
// time, so either kind of copy is noticed.
struct FileState
{
    ino_t inode;
    off_t size;
    long modified; // nanoseconds of the modification time
    bool operator!=(const FileState& other) const
    {
        return inode != other.inode || size != other.size || modified != other.modified;
    }
};

FileState StateOf(const fs::path& path)
{
    // Zeroed first, so that a failed stat gives a state of zeros instead of leftover memory.
    struct stat status = {};
    ::stat(path.c_str(), &status);
    return {status.st_ino, status.st_size, status.st_mtim.tv_sec * 1000000000L + status.st_mtim.tv_nsec};
}

// A child copies two files of 2 MiB, one of 'a', one of 'b', over one destination in
// turn and is killed with -9 after a few copies: in odd rounds at once, wherever the
// next copy then is, in even rounds at the first change of the destination that the
// next copy makes visible. Either way the destination is one of the two files whole.
TEST(DriftwellDiskFileCrash, RegressionKilledCopyLeavesTheOldOrTheWholeNewFile)
{
    Testing::TemporaryDirectory folder;
    const std::size_t size = 2 << 20;
    WriteFile(folder.Path() / "a", std::string(size, 'a'));
    WriteFile(folder.Path() / "b", std::string(size, 'b'));
    const fs::path destination = folder.Path() / "Report.pdf";
    // The fixed seed gives the same numbers of copies on each run, though the moment of the kill
    // still varies.
    std::mt19937 random(20150701);
    for (int round = 0; round < 10; ++round)
    {
        const int copies = std::uniform_int_distribution<int>(1, 3)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(copies) + " copies");
        Testing::ChildProcess child({Testing::SiblingExecutable("DriftwellChild").string(), "copy",
                                     (folder.Path() / "a").string(), (folder.Path() / "b").string(),
                                     destination.string()},
                                    {}, Testing::ChildProcess::PipeOutput);
        // The child prints a letter after each copy, a first and then b. Reading the lines makes
        // sure that at least one copy is complete, so the destination exists before the kill.
        for (int i = 0; i < copies; ++i)
            ASSERT_EQ(child.ReadLine(), i % 2 == 0 ? "a" : "b");
        if (round % 2 == 0)
        {
            // Spinning rather than sleeping: a copy in place cuts the file within a
            // millisecond of its start.
            const FileState copied = StateOf(destination);
            // Keeps the loop from spinning forever if the destination never changes.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(StateOf(destination) != copied) && std::chrono::steady_clock::now() < deadline)
            {
            }
        }
        child.Signal(SIGKILL);
        // 128 + 9 = 137 shows that the child died from the signal and had not ended by itself.
        ASSERT_EQ(child.Wait(), 128 + SIGKILL);
        const std::string content = ReadFile(destination);
        // Stops the test on a cut file, and so also guards the content[0] below against an empty
        // one.
        ASSERT_EQ(content.size(), size);
        // A mixture of the two sources would have the right size but two letters.
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [&](char c) { return c == content[0]; }));
        // A file of the right size filled with zeros would pass the check above, so the letter
        // itself is checked too.
        EXPECT_TRUE(content[0] == 'a' || content[0] == 'b');
    }
}

} // namespace
} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
