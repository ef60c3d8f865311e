/*
 * Checks the set of sequence numbers that describes a sender's progress: what is acknowledged,
 * sent, queued and allowed by the peer's window. Window updates, and the effect of next-to-send on
 * highest sent, only move numbers up. The two tests that change a window drive one object through
 * several calls, so each expectation depends on the calls before it.
 */
#include "Net/ReliableDatagram/TcpSendWindow.h"

#include <gtest/gtest.h>

#include <cstdint>

using Tavrin::Net::ErsatzTcp::TcpSendWindow;

TEST(TcpSendWindow, StartsEveryNumberAtTheInitialSequenceNumber)
{
    const TcpSendWindow window(1000, 1456);
    EXPECT_EQ(window.GetInitialSequenceNumber(), 1000u);
    EXPECT_EQ(window.GetOldestUnacknowledged(), 1000u);
    EXPECT_EQ(window.GetNextToSend(), 1000u);
    EXPECT_EQ(window.GetHighestSent(), 1000u);
    EXPECT_EQ(window.GetQueuedEnd(), 1000u);
    // With nothing queued, the FIN's number equals the queued end.
    EXPECT_EQ(window.GetFinSequenceNumber(), 1000u);
    EXPECT_EQ(window.GetWindowUpdateAcknowledgement(), 1000u);
    EXPECT_EQ(window.GetWindowEnd(), 1456u);
    EXPECT_FALSE(window.IsShutdownRequested());
}

// Each field keeps its own maximum: after {1100, 2000}, the pair {1050, 2500} leaves 1100 in place
// but raises the window end to 2500.
TEST(TcpSendWindow, WindowUpdatesNeverDecreaseEitherField)
{
    const struct
    {
        std::uint64_t acknowledgement;
        std::uint64_t windowEnd;
        std::uint64_t expectedAcknowledgement;
        std::uint64_t expectedWindowEnd;
    } updates[] = {
        {1100, 2000, 1100, 2000}, // both larger
        {1050, 2500, 1100, 2500}, // an older acknowledgement with a larger window end
        {1200, 1900, 1200, 2500}, // a newer acknowledgement with a smaller window end
        {1000, 1000, 1200, 2500}, // both smaller
        {1200, 2500, 1200, 2500}, // the same again
    };
    // Shared by all rows, so their order matters.
    TcpSendWindow window(1000, 1456);
    for (const auto& u : updates)
    {
        SCOPED_TRACE(testing::Message() << u.acknowledgement << " " << u.windowEnd);
        window.UpdateWindow(u.acknowledgement, u.windowEnd);
        EXPECT_EQ(window.GetWindowUpdateAcknowledgement(), u.expectedAcknowledgement);
        EXPECT_EQ(window.GetWindowEnd(), u.expectedWindowEnd);
    }
}

TEST(TcpSendWindow, NextToSendRaisesHighestSentButNeverLowersIt)
{
    TcpSendWindow window(1000, 1456);
    window.SetQueuedEnd(1100);
    window.SetNextToSend(1050);
    EXPECT_EQ(window.GetHighestSent(), 1050u);
    window.SetHighestSent(1051); // a probe's byte
    window.SetNextToSend(1040);  // below highest sent
    EXPECT_EQ(window.GetNextToSend(), 1040u);
    EXPECT_EQ(window.GetHighestSent(), 1051u);
    window.SetNextToSend(1100);
    EXPECT_EQ(window.GetHighestSent(), 1100u);

    window.RequestShutdown();
    window.SetQueuedEnd(1101);
    EXPECT_TRUE(window.IsShutdownRequested());
    // Follows the queued end set after the shutdown request, not the 1100 that held when it was
    // made.
    EXPECT_EQ(window.GetFinSequenceNumber(), 1101u);
    window.SetOldestUnacknowledged(1060);
    EXPECT_EQ(window.GetOldestUnacknowledged(), 1060u);
}
