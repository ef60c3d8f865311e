/*
 * Follows log lines through a producer from the early queue to the written file. Lines are queued
 * until a level test finds settings it can act on; that test makes the writer and flushes the
 * queue, and later lines go straight to the writer. In mode 0 no test does so, in mode 1 only a
 * Fatal one, in mode 2 a test at any level. The settings are process-wide, so each test calls
 * Configure() before it makes its producer. A fake writer shows creations and lines directly,
 * while the later tests write real files through a Logger.
 */
#include "Utility/Logging/LogProducerInternal.h"

#include "Utility/Logging/FakeLogWriter.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Logging/LoggingService.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LogProducerFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace Tavrin::Utility;
using Tavrin::Testing::ProducerWithFakeWriter;
using Tavrin::Testing::TemporaryDirectory;
using testing::ElementsAre;

namespace {

// With the fake writer the folder only has to be non-empty, since an empty one keeps the producer
// queueing.
void Configure(int mode, LogLevel level, const std::string& directory = "/unused-log-folder")
{
    LoggingService::Instance()->Configure(mode, level, directory, "Test", 1048576, 2);
}

std::string Line(int i)
{
    return "line " + std::to_string(i);
}

std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<boost::filesystem::path> FilesIn(const boost::filesystem::path& folder)
{
    std::vector<boost::filesystem::path> files;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
        files.push_back(it->path());
    return files;
}

} // namespace

TEST(LogProducerInternal, BeforeAnyConfigurationEveryLevelPassesAndNothingIsWritten)
{
    Configure(0, LogLevel::Error);
    ProducerWithFakeWriter producer;
    // Includes Fatal, which would start the writer in mode 1 but must not do so in mode 0.
    for (LogLevel level : {LogLevel::Fatal, LogLevel::Error, LogLevel::Info, LogLevel::Debug})
        EXPECT_TRUE(producer.IsEnabled(level));
    producer.Log(LogLevel::Info, std::string("held"));
    EXPECT_EQ(0, producer.creations);
}

TEST(LogProducerInternal, PreliminaryModeQueuesUntilAFatalTest)
{
    Configure(1, LogLevel::Debug);
    ProducerWithFakeWriter producer;
    producer.Log(LogLevel::Debug, std::string("d"));
    // In mode 1 these tests pass without making the writer, so "d" stays queued and "i" joins it.
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Info));
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Debug));
    producer.Log(LogLevel::Info, std::string("i"));
    EXPECT_EQ(0, producer.creations);

    // The test itself makes the writer and flushes "d" and "i", which is why "f", logged after it,
    // comes third.
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Fatal));
    EXPECT_EQ(1, producer.creations);
    producer.Log(LogLevel::Fatal, std::string("f"));
    EXPECT_THAT(producer.writer->lines, ElementsAre("d", "i", "f"));

    // A later final configuration is not applied any more.
    Configure(2, LogLevel::Error);
    // The level Error set just above would filter this line. It is written because the producer
    // keeps the Debug level it started with.
    producer.Log(LogLevel::Debug, std::string("still debug"));
    EXPECT_EQ("still debug", producer.writer->lines.back());
    EXPECT_EQ(1, producer.creations);
}

TEST(LogProducerInternal, QueuedLinesBelowTheConfiguredLevelAreDiscardedAtTheFlush)
{
    Configure(0, LogLevel::Error);
    ProducerWithFakeWriter producer;
    // All four lines enter the queue whatever their level; the level is applied at the flush,
    // which drops "d" and "i".
    producer.Log(LogLevel::Debug, std::string("d"));
    producer.Log(LogLevel::Error, std::string("e"));
    producer.Log(LogLevel::Info, std::string("i"));
    producer.Log(LogLevel::Fatal, std::string("f"));
    Configure(2, LogLevel::Error);
    // Answers false for Info, yet this call is the one that makes the writer and flushes the
    // queue.
    EXPECT_FALSE(producer.IsEnabled(LogLevel::Info));
    EXPECT_THAT(producer.writer->lines, ElementsAre("e", "f"));
    // Once the writer exists, Log() filters by level itself, even if the caller has not tested the
    // level.
    producer.Log(LogLevel::Info, std::string("late info"));
    EXPECT_EQ(2u, producer.writer->lines.size());
}

TEST(LogProducerInternal, NarrowLineLoggedAfterFinalConfigurationButBeforeAnyTestWaitsForTheFlush)
{
    Configure(2, LogLevel::Info);
    ProducerWithFakeWriter producer;
    // Logging a narrow line does not start the writer, not even with the final settings in place;
    // the level test below does.
    producer.Log(LogLevel::Info, std::string("before the test"));
    EXPECT_EQ(0, producer.creations);
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Info));
    EXPECT_THAT(producer.writer->lines, ElementsAre("before the test"));
}

TEST(LogProducerInternal, WideLinesAreWrittenAsUtf8)
{
    Configure(2, LogLevel::Info);
    ProducerWithFakeWriter producer;
    ASSERT_TRUE(producer.IsEnabled(LogLevel::Info));
    producer.Log(LogLevel::Info, std::wstring(L"gr\u00fc\u00dfe"));
    producer.Log(LogLevel::Debug, std::wstring(L"filtered"));
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // so \x9fe would be read as one escape.
    EXPECT_THAT(producer.writer->lines, ElementsAre("gr\xc3\xbc\xc3\x9f" "e"));
}

TEST(LogProducerInternal, EmptyFolderKeepsQueueingForGood)
{
    // Without a folder, final mode and a Fatal test together still do not start the writer. Debug
    // passes although Info is configured, as the level is not applied while lines are queued.
    Configure(2, LogLevel::Info, "");
    ProducerWithFakeWriter producer;
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Debug));
    producer.Log(LogLevel::Info, std::string("held"));
    EXPECT_TRUE(producer.IsEnabled(LogLevel::Fatal));
    EXPECT_EQ(0, producer.creations);
}

TEST(LogProducerInternal, WriterThatCannotBeMadeTurnsLoggingOffAndSaysSoOnceOnStandardError)
{
    Configure(2, LogLevel::Debug);
    ProducerWithFakeWriter producer;
    producer.creationFails = true;
    testing::internal::CaptureStderr();
    // This test tries to make the writer, swallows the exception and turns logging off. The next
    // one finds it off and does not try again, so creations stays at 1.
    EXPECT_FALSE(producer.IsEnabled(LogLevel::Info));
    EXPECT_FALSE(producer.IsEnabled(LogLevel::Fatal));
    producer.Log(LogLevel::Fatal, std::string("lost"));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, producer.creations);
    EXPECT_THAT(told, testing::HasSubstr("Logging could not be started"));
    // Equal first and last positions mean a single report; the check above rules out that both are
    // npos.
    EXPECT_EQ(told.find("Logging could not be started"), told.rfind("Logging could not be started"));
}

TEST(LogProducerInternal, WriteFailureAfterConfigurationDoesNotReachTheCallerAndIsToldOncePerRun)
{
    Configure(2, LogLevel::Debug);
    ProducerWithFakeWriter producer;
    ASSERT_TRUE(producer.IsEnabled(LogLevel::Info));
    producer.writer->failing = true;
    testing::internal::CaptureStderr();
    // "a" and "b" fail in one run and give one report. The successful "c" ends that run, so the
    // failure of "d" is reported anew, which makes two.
    EXPECT_NO_THROW(producer.Log(LogLevel::Info, std::string("a")));
    EXPECT_NO_THROW(producer.Log(LogLevel::Info, std::string("b")));
    producer.writer->failing = false;
    producer.Log(LogLevel::Info, std::string("c"));
    producer.writer->failing = true;
    producer.Log(LogLevel::Info, std::string("d"));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_THAT(producer.writer->lines, ElementsAre("c"));
    std::size_t reports = 0;
    for (std::size_t at = told.find("could not be written"); at != std::string::npos;
         at = told.find("could not be written", at + 1))
        ++reports;
    EXPECT_EQ(2u, reports);
}

struct EarlyLinesCase
{
    int logged;
    int written;
    // Exact text that must follow the last written line in the file; empty when no line was
    // dropped.
    std::string trailer;
};

class LogProducerEarlyLines : public testing::TestWithParam<EarlyLinesCase>
{
};

TEST_P(LogProducerEarlyLines, FileHoldsTheFirstThousandAndTheDroppedNotice)
{
    const EarlyLinesCase& c = GetParam();
    TemporaryDirectory folder;
    // The "logs" folder does not exist yet, so the producer has to make it. Mode 1 keeps the Info
    // lines below in the queue.
    Configure(1, LogLevel::Debug, (folder.Path() / "logs").string());
    Logger logger(LogProducerFactory::Instance()->CreateProducer());
    for (int i = 1; i <= c.logged; ++i)
        logger.Log(LogLevel::Info, Line(i));
    Configure(2, LogLevel::Info, (folder.Path() / "logs").string());
    // This level test flushes the queue into the file, so it has to come before the folder is
    // read.
    ASSERT_TRUE(logger.IsEnabled(LogLevel::Info));

    const std::vector<boost::filesystem::path> files = FilesIn(folder.Path() / "logs");
    ASSERT_EQ(1u, files.size());
    std::istringstream content(ReadWholeFile(files[0]));
    std::string line;
    for (int i = 1; i <= c.written; ++i)
    {
        ASSERT_TRUE(std::getline(content, line));
        // Only the end is compared, because each line starts with a prefix that closes with "] ".
        EXPECT_THAT(line, testing::EndsWith("] " + Line(i)));
    }
    // Takes all that is left, newlines included, so a surplus line would fail the comparison as
    // well.
    std::string rest((std::istreambuf_iterator<char>(content)), std::istreambuf_iterator<char>());
    EXPECT_EQ(c.trailer, rest);
}

// 1005 is five over the limit of the queue, so the first 1000 are kept and 5 are only counted.
// 1000 fills it exactly and must give no notice.
INSTANTIATE_TEST_SUITE_P(
    Counts, LogProducerEarlyLines,
    testing::Values(EarlyLinesCase{1005, 1000, "\nDropped 5 further messages prior to logging being configured\n\n\n"},
                    EarlyLinesCase{1000, 1000, ""}, EarlyLinesCase{3, 3, ""}));

TEST(LogProducerInternal, LinesFromManyThreadsReachTheFileWholeAndOnce)
{
    TemporaryDirectory folder;
    Configure(2, LogLevel::Info, folder.String());
    Logger logger(LogProducerFactory::Instance()->CreateProducer());
    const int threads = 8;
    const int perThread = 200;
    std::vector<std::thread> workers;
    // No level test has been made before the threads start, so they also compete for the one that
    // makes the writer.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, t] {
            for (int i = 0; i < perThread; ++i)
                if (logger.IsEnabled(LogLevel::Info))
                    logger.Log(LogLevel::Info, "thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
        });
    for (std::thread& worker : workers)
        worker.join();

    std::map<std::string, int> seen;
    for (const boost::filesystem::path& file : FilesIn(folder.Path()))
    {
        std::istringstream content(ReadWholeFile(file));
        for (std::string line; std::getline(content, line);)
        {
            // A line cut short or mixed with another would not end this way.
            ASSERT_THAT(line, testing::EndsWith(" end"));
            // Cuts off the prefix up to the first "] ", leaving the text that names thread and
            // line.
            ++seen[line.substr(line.find("] ") + 2)];
        }
    }
    // 8 * 200 = 1600 different texts: a lost line makes the map smaller, and a line written twice
    // shows as a count of 2 below.
    ASSERT_EQ(static_cast<std::size_t>(threads * perThread), seen.size());
    for (const auto& entry : seen)
        EXPECT_EQ(1, entry.second) << entry.first;
}

TEST(LogProducerInternal, LogFileThatCannotBeOpenedAtTheStartIsToldOnceAndLoggingIsOff)
{
    // The folder exists, but no file can be made in it, not even by root.
    Configure(2, LogLevel::Info, "/proc/self");
    Logger logger(LogProducerFactory::Instance()->CreateProducer());
    logger.Log(LogLevel::Info, std::string("queued"));
    testing::internal::CaptureStderr();
    // Opening the file fails inside this call, which must answer false instead of throwing; the
    // queued line is never written.
    EXPECT_FALSE(logger.IsEnabled(LogLevel::Info));
    EXPECT_FALSE(logger.IsEnabled(LogLevel::Fatal));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_THAT(told, testing::HasSubstr("Logging could not be started"));
    // The report has to name the place that failed.
    EXPECT_THAT(told, testing::HasSubstr("/proc/self"));
}
