/*
 * Drives a file-backed log writer against real files in a temporary folder and checks naming,
 * rotation by size, pruning to a file count, and write failures. Tests that need earlier log files
 * create them before constructing the writer, because construction already prunes the folder and
 * the first logged line may continue an old file. What was written is then read back through the
 * fixture's helpers. Most expectations rely on file names sorting in start order, so the last
 * sorted name is the newest file.
 */
#include "Utility/Logging/LogWriterClientFile.h"

#include "Support/FileSizeLimit.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Exceptions/TracedException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

using namespace Tavrin::Utility;
using Tavrin::Testing::TemporaryDirectory;
using testing::ElementsAre;

namespace fs = boost::filesystem;

namespace {

struct WriterFixture : testing::Test
{
    // A new fixture object is made for each test, so no test sees another's files.
    TemporaryDirectory folder;

    std::string Dir() const { return folder.String(); }

    // File names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // Directory iteration has no defined order; without the sort below, indexing the result by
        // age would be meaningless.
        for (fs::directory_iterator it(folder.Path()), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Content(const std::string& name) const
    {
        // Binary mode keeps byte counts exact. A missing or empty file gives an empty string
        // rather than an error.
        std::ifstream in((folder.Path() / name).string(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    void Make(const std::string& name, const std::string& content = "old\n") const
    {
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before a writer looks at it.
        std::ofstream((folder.Path() / name).string(), std::ios::binary) << content;
    }

    // All the files' contents, oldest first, run together.
    std::string AllContent() const
    {
        std::string all;
        for (const std::string& name : Names())
            all += Content(name);
        return all;
    }
};

// Builds a name with a fixed start time in which only the second varies: ("T", 2, "_0001") gives
// "T-2024-03-05T14-07-02+01-00_0001.log". The suffix goes between the stamp and the extension.
std::string Stamped(const std::string& name, int second, const std::string& suffix = "")
{
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "-2024-03-05T14-07-%02d+01-00", second);
    return name + stamp + suffix + ".log";
}

} // namespace

// The stamp depends on the clock, so only its shape is matched. The time and the zone offset use
// dashes where a log prefix has colons.
TEST_F(WriterFixture, FileNameIsTheNameAndTheLocalStartStampWithDashes)
{
    LogWriterClientFile writer(Dir(), "Tavrin.Corvath", 1000, 2);
    writer.Log("a");
    ASSERT_EQ(1u, Names().size());
    EXPECT_TRUE(std::regex_match(Names()[0],
                                 std::regex(R"(Tavrin\.Corvath-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d[+-]\d\d-\d\d\.log)")))
        << Names()[0];
    EXPECT_EQ("a\n", Content(Names()[0]));
}

// Each nine-letter line takes ten bytes with its newline, so two lines fill the limit of 20
// exactly and stay together. The third would bring the file to 22 bytes and therefore opens a new
// one.
TEST_F(WriterFixture, ExactlyFullDoesNotRotateAndOneMoreByteDoes)
{
    LogWriterClientFile writer(Dir(), "T", 20, 10);
    writer.Log("123456789");
    writer.Log("abcdefghi");
    ASSERT_EQ(1u, Names().size());
    EXPECT_EQ(20u, Content(Names()[0]).size());
    writer.Log("x");
    ASSERT_EQ(2u, Names().size());
    EXPECT_EQ("123456789\nabcdefghi\nx\n", AllContent());
    EXPECT_EQ("x\n", Content(Names()[1]));
}

// Every line takes 7 bytes, so a second one would make 14, over the limit of 10, and each line
// gets its own file. The twelve lines are written far faster than one per second, so new files
// must get distinct names within the same second instead of reopening and truncating an earlier
// one.
TEST_F(WriterFixture, RotationKeepsTheConfiguredCountAndNeverEmptiesAFileOfTheSameSecond)
{
    for (int count : {1, 2, 3})
    {
        // Each count gets its own folder, as files left by the previous count would be continued
        // or pruned by the next writer.
        TemporaryDirectory own;
        {
            // The inner scope destroys the writer before the files are read.
            LogWriterClientFile writer(own.String(), "T", 10, count);
            for (int i = 0; i < 12; ++i)
                writer.Log("line " + std::to_string(i % 10));
        }
        std::vector<std::string> names;
        std::string all;
        for (fs::directory_iterator it(own.Path()), end; it != end; ++it)
            names.push_back(it->path().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
        {
            std::ifstream in(name, std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            EXPECT_EQ(7u, out.str().size()) << name;
            all += out.str();
        }
        ASSERT_EQ(static_cast<std::size_t>(count), names.size());
        // Each line filled a file; the files left are the newest, in order.
        std::string expected;
        for (int i = 12 - count; i < 12; ++i)
            expected += "line " + std::to_string(i % 10) + "\n";
        EXPECT_EQ(expected, all) << "count " << count;
    }
}

// The long line takes 35 bytes and can't fit any file, yet it is written whole and not split. "cd"
// then needs a third file because the second is already over the limit.
TEST_F(WriterFixture, LineLongerThanTheLimitGetsAFileOfItsOwn)
{
    LogWriterClientFile writer(Dir(), "T", 10, 10);
    writer.Log("ab");
    writer.Log("this line is longer than ten bytes");
    writer.Log("cd");
    const std::vector<std::string> names = Names();
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("ab\n", Content(names[0]));
    EXPECT_EQ("this line is longer than ten bytes\n", Content(names[1]));
    EXPECT_EQ("cd\n", Content(names[2]));
}

// The pruning is checked before anything is logged, so it belongs to construction. Logging then
// appends to the file of second 5, since 7 + 5 bytes are well under 1000.
TEST_F(WriterFixture, AtStartOldFilesGoDownToTheCountAndTheNewestIsContinued)
{
    for (int second = 1; second <= 5; ++second)
        Make(Stamped("T", second), "file " + std::to_string(second) + "\n");
    LogWriterClientFile writer(Dir(), "T", 1000, 2);
    EXPECT_THAT(Names(), ElementsAre(Stamped("T", 4), Stamped("T", 5)));
    writer.Log("next");
    EXPECT_EQ("file 5\nnext\n", Content(Stamped("T", 5)));
    EXPECT_EQ(2u, Names().size());
}

// The old file holds 51 bytes against a limit of 20. The size found on disk must count, otherwise
// "fresh" would be appended to it.
TEST_F(WriterFixture, ReopenedFileAlreadyOverTheLimitRotatesAtTheFirstLine)
{
    Make(Stamped("T", 1), std::string(50, 'x') + "\n");
    LogWriterClientFile writer(Dir(), "T", 20, 5);
    writer.Log("fresh");
    ASSERT_EQ(2u, Names().size());
    EXPECT_EQ("fresh\n", Content(Names()[1]));
}

// The count of 1 forces a deletion, so a name wrongly taken as the log's own would either be
// deleted or push out the right file. The near misses are a longer log name, a bad stamp, an
// upper-case or different extension, an added ".gz" and a suffix of two digits instead of four.
TEST_F(WriterFixture, OnlyThisLogsOwnFilesAreListedReopenedOrDeleted)
{
    // "T" and the 26-character stamp make 27 characters, so the cut leaves the bare stamped name
    // before ".LOG" is added.
    const std::vector<std::string> others = {Stamped("T.Other", 1), Stamped("TT", 1), "T-notastamp.log",
                                             Stamped("T", 1, ".LOG").substr(0, 27) + ".LOG", Stamped("T", 1) + ".gz",
                                             "T-2024-03-05T14-07-01+01-00.txt", Stamped("T", 1, "_12")};
    for (const std::string& name : others)
        Make(name);
    // A directory with a valid name and the latest stamp: if it counted as a log file, it would be
    // the newest and the real ones would go.
    fs::create_directory(folder.Path() / Stamped("T", 9));
    Make(Stamped("T", 2));
    Make(Stamped("T", 2, "_0001"));

    LogWriterClientFile writer(Dir(), "T", 1000, 1);
    EXPECT_THAT(writer.ListLogFiles(), ElementsAre((folder.Path() / Stamped("T", 2, "_0001")).string()));
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(folder.Path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder.Path() / Stamped("T", 9)));
    EXPECT_FALSE(fs::exists(folder.Path() / Stamped("T", 2)));
}

// In plain string order '.' comes before '_', so "...-03+01-00.log" sorts ahead of
// "...-03+01-00_0001.log", and numbered files follow in sequence.
TEST_F(WriterFixture, SameSecondFilesSortAfterThePlainOneInStartOrder)
{
    Make(Stamped("T", 3, "_0002"));
    Make(Stamped("T", 3));
    Make(Stamped("T", 3, "_0001"));
    Make(Stamped("T", 2, "_0001"));
    LogWriterClientFile writer(Dir(), "T", 1000, 10);
    const std::vector<std::string> listed = writer.ListLogFiles();
    std::vector<std::string> names;
    for (const std::string& path : listed)
        names.push_back(fs::path(path).filename().string());
    EXPECT_THAT(names, ElementsAre(Stamped("T", 2, "_0001"), Stamped("T", 3), Stamped("T", 3, "_0001"),
                                   Stamped("T", 3, "_0002")));
}

// A regular file stands where a parent folder is needed, so the folder can't be created and the
// constructor itself must throw.
TEST_F(WriterFixture, FolderThatCannotBeMadeThrowsFilesystemException)
{
    Make("plain-file");
    EXPECT_THROW(LogWriterClientFile((folder.Path() / "plain-file" / "logs").string(), "T", 1000, 2),
                 FilesystemException);
}

// The empty list shows that construction makes the folder but no file; one appears only with the
// first line.
TEST_F(WriterFixture, MissingFolderIsMadeWithItsParents)
{
    LogWriterClientFile writer((folder.Path() / "a" / "b").string(), "T", 1000, 2);
    EXPECT_TRUE(fs::is_directory(folder.Path() / "a" / "b"));
    EXPECT_TRUE(writer.ListLogFiles().empty());
}

// The limit is 2^31, one more than a signed 32-bit number holds. The ULL factors keep the product
// in 64 bits; a limit that turned negative would make the second line rotate.
TEST_F(WriterFixture, LimitOfTwoGigabytesAndMoreDoesNotWrap)
{
    LogWriterClientFile writer(Dir(), "T", 2048ULL * 1048576ULL, 2);
    writer.Log("one");
    writer.Log("two");
    EXPECT_EQ(1u, Names().size());
}

TEST_F(WriterFixture, ShortWriteIsAFailureAndTheNextLineIsTriedAgain)
{
    // The limit of 1 MiB keeps rotation out of the picture, so the failures below come from the
    // write alone.
    LogWriterClientFile writer(Dir(), "T", 1 << 20, 2);
    writer.Log("first");
    {
        // A file-size limit makes the system write only part of what is asked.
        Tavrin::Testing::FileSizeLimit limit(64);
        // "first" already takes 6 of the 64 bytes, so at most 58 of these 101 can be written. The
        // partial write must be reported and not taken for success.
        EXPECT_THROW(writer.Log(std::string(100, 'x')), FilesystemException);
        EXPECT_THROW(writer.Log(std::string(8192, 'y')), FilesystemException);
    }
    // The limit's scope has ended, so this shows that two failures don't leave the writer
    // unusable.
    EXPECT_NO_THROW(writer.Log("after"));
}
