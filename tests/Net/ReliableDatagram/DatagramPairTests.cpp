#include "Support/DatagramPair.h"

#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Tavrin::Testing::DatagramPair;

namespace {

// A pair whose end 1 keeps one read outstanding and records what arrives.
class PairUnderTest
{
public:
    explicit PairUnderTest(std::uint32_t seed = 7) : pair(service, seed), start(Tavrin::IO::RuntimeClock::now()) {}

    void Read(std::size_t bufferSize = 2048)
    {
        buffer.resize(bufferSize);
        pair.End(1)->async_read_message(boost::asio::buffer(buffer),
                                        [this, bufferSize](const boost::system::error_code& e, std::size_t n) {
                                            if (e)
                                                readErrors.push_back(e);
                                            else
                                                received.emplace_back(buffer.data(), n);
                                            if (e != boost::asio::error::operation_aborted)
                                                Read(bufferSize);
                                        });
    }

    void Write(const std::string& datagram)
    {
        pair.End(0)->async_write_message(boost::asio::buffer(datagram),
                                         [this](const boost::system::error_code& e, std::size_t) {
                                             writeResults.push_back(e);
                                         });
    }

    void At(std::int64_t ms)
    {
        clock.Set(start + boost::chrono::milliseconds(ms));
        Tavrin::Testing::RunAWhile(service);
    }

    ~PairUnderTest()
    {
        pair.End(1)->abort();
        Tavrin::Testing::RunAWhile(service);
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    DatagramPair pair;
    const Tavrin::IO::RuntimeClock::time_point start;
    std::vector<char> buffer;
    std::vector<std::string> received;
    std::vector<boost::system::error_code> readErrors;
    std::vector<boost::system::error_code> writeResults;
};

std::vector<std::string> Deliveries(std::uint32_t seed, const DatagramPair::Path& path, int count,
                             DatagramPair::Counts* counts = nullptr)
{
    PairUnderTest p(seed);
    p.pair.SetPath(0, path);
    p.Read();
    for (int i = 0; i < count; ++i)
        p.Write(std::to_string(i));
    // Every write is taken and every undelayed datagram delivered before the clock
    // moves, however slow the machine: a 20 ms run at time 0 could stop part-way,
    // and the datagrams left over would then race the delayed ones at 100 ms.
    p.clock.Set(p.start);
    do
        p.service.restart();
    while (p.service.poll() > 0);
    p.At(100);
    Tavrin::Testing::RunUntil(p.service, [&] { return p.pair.InFlight() == 0; });
    if (counts)
        *counts = p.pair.GetCounts(0);
    return p.received;
}

TEST(DatagramPair, TheSeedDecidesEveryFateAndTheSharesHold)
{
    DatagramPair::Path path;
    path.loss = 0.1;
    path.duplication = 0.1;
    path.reordering = 0.1;
    DatagramPair::Counts counts;
    const std::vector<std::string> first = Deliveries(7, path, 1000, &counts);
    EXPECT_EQ(Deliveries(7, path, 1000), first);
    EXPECT_NE(Deliveries(8, path, 1000), first);
    EXPECT_EQ(counts.written, 1000u);
    EXPECT_NEAR(static_cast<double>(counts.lost), 100.0, 40.0);
    // Each duplicate is delivered twice.
    EXPECT_EQ(counts.delivered, first.size());
    EXPECT_NEAR(static_cast<double>(counts.delivered), 900.0 + 90.0, 45.0);
    // Reordered datagrams are overtaken by later ones: each arrives after one sent
    // after it.
    int overtaken = 0;
    int latest = -1;
    for (const std::string& datagram : first)
    {
        overtaken += std::stoi(datagram) < latest;
        latest = std::max(latest, std::stoi(datagram));
    }
    EXPECT_GT(overtaken, 40);
}

TEST(DatagramPair, DelayFollowsTheRuntimeClock)
{
    PairUnderTest p;
    DatagramPair::Path path;
    path.delay = boost::chrono::milliseconds(5);
    p.pair.SetPath(0, path);
    p.Read();
    p.At(0);
    p.Write("late");
    p.At(4);
    EXPECT_TRUE(p.received.empty());
    p.clock.Set(p.start + boost::chrono::milliseconds(5));
    Tavrin::Testing::RunUntil(p.service, [&] { return !p.received.empty(); });
    EXPECT_EQ(p.received, std::vector<std::string>{"late"});
}

// Named after the fault: each delayed datagram had a timer of its own, and timers
// due at the same moment fire in no fixed order, so a path that only delays
// reordered datagrams sent in the same instant (a stream over it saw hundreds of
// needless retransmissions).
TEST(DatagramPair, RegressionAPathThatOnlyDelaysKeepsTheOrderOfDatagramsSentTogether)
{
    DatagramPair::Path path;
    path.delay = boost::chrono::milliseconds(5);
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i)
        sent.push_back(std::to_string(i));
    EXPECT_EQ(Deliveries(7, path, 200), sent);
}

TEST(DatagramPair, ScriptedFatesLargestDatagramAndShortReads)
{
    PairUnderTest p;
    DatagramPair::Path path;
    path.largestDatagram = 10;
    p.pair.SetPath(0, path);
    p.pair.Script(0, 1, DatagramPair::Fate::Drop);
    p.pair.Script(0, 2, DatagramPair::Fate::Duplicate);
    p.pair.Script(0, 3, DatagramPair::Fate::FailWrite, boost::asio::error::no_buffer_space);
    p.pair.ScriptReadFailure(1, 1, boost::asio::error::connection_refused);
    p.Read(8);
    for (const char* d : {"zero", "one", "two", "three", "four", "a bit too long", "nine byte"})
        p.Write(d);
    p.At(0);
    // Read 0 "zero"; read 1 (the first "two") fails as scripted; then the duplicate,
    // "four"; "nine byte" does not fit the 8-byte read; the long one never arrived.
    EXPECT_EQ(p.received, (std::vector<std::string>{"zero", "two", "four"}));
    EXPECT_EQ(p.readErrors, (std::vector<boost::system::error_code>{boost::asio::error::connection_refused,
                                                                      boost::asio::error::message_size}));
    ASSERT_EQ(p.writeResults.size(), 7u);
    EXPECT_EQ(p.writeResults[3], boost::asio::error::no_buffer_space);
    EXPECT_FALSE(p.writeResults[5]) << "the path drops what is too large; the write succeeds";
    const DatagramPair::Counts& counts = p.pair.GetCounts(0);
    EXPECT_EQ(counts.lost, 1u);
    EXPECT_EQ(counts.tooLarge, 1u);
    EXPECT_EQ(counts.failedWrites, 1u);
    EXPECT_EQ(p.pair.GetCounts(1).truncatedReads, 1u);
}

} // namespace
