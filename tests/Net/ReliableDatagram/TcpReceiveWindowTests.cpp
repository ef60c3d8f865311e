/*
 * Checks how a receive window tracks the peer's sequence numbers and decides which right edge to
 * advertise. Initialize has to come first, since it sets the read point and the next expected
 * number. After that the edge follows from read point, buffer size and threshold, measured against
 * the edge recorded with the last acknowledgement.
 */
#include "Net/ReliableDatagram/TcpReceiveWindow.h"

#include <gtest/gtest.h>

#include <cstdint>

using Tavrin::Net::ErsatzTcp::TcpReceiveWindow;

TEST(TcpReceiveWindow, KnowsNothingUntilThePeersSynInitialisesIt)
{
    TcpReceiveWindow window(65536);
    EXPECT_EQ(window.GetBufferSize(), 65536u);
    EXPECT_FALSE(window.IsSynReceived());
    EXPECT_EQ(window.GetNextExpected(), 0u);
    EXPECT_EQ(window.GetLastAdvertisedRightEdge(), 0u);

    // The second argument is the edge already told to the peer, 456 bytes past the start; it is
    // separate from the buffer end at 7000 + 65536.
    window.Initialize(7000, 7456);
    EXPECT_TRUE(window.IsSynReceived());
    EXPECT_EQ(window.GetInitialReceiveSequence(), 7000u);
    EXPECT_EQ(window.GetReadPoint(), 7000u);
    EXPECT_EQ(window.GetNextExpected(), 7000u);
    EXPECT_EQ(window.GetLastAdvertisedRightEdge(), 7456u);
    EXPECT_EQ(window.GetBufferEnd(), 7000u + 65536u);
    EXPECT_FALSE(window.IsFinReceived());

    window.SetFinReceived(7100);
    EXPECT_TRUE(window.IsFinReceived());
    EXPECT_EQ(window.GetFinSequence(), 7100u);
    window.SetLastAcknowledgement(7050, 7000 + 65536);
    EXPECT_EQ(window.GetLastAcknowledgementSent(), 7050u);
    EXPECT_EQ(window.GetLastAdvertisedRightEdge(), 7000u + 65536u);
}

TEST(TcpReceiveWindow, ThresholdHoldsTheEdgeUntilEnoughHasBeenRead)
{
    const std::uint64_t size = 65536;
    const std::uint64_t isn = 1000;
    const struct
    {
        std::uint64_t readPoint;
        std::uint64_t edge;
    } steps[] = {
        {isn, isn + size},               // all of the buffer advertised
        {isn + 455, isn + size},         // 455 bytes read: below the threshold
        {isn + 456, isn + 456 + size},   // 456: the edge moves the whole way
        {isn + 456 + 300, isn + 456 + size},
        {isn + 456 + 1000, isn + 1456 + size},
    };
    TcpReceiveWindow window(size);
    window.Initialize(isn, isn + 456);
    window.SetWindowThreshold(456);
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.readPoint - isn);
        window.SetReadPoint(step.readPoint);
        EXPECT_EQ(window.GetAdvertisedRightEdge(), step.edge);
        // Recording the edge makes it the base for the next step: at read point isn + 756 the edge
        // could gain 300 over the recorded isn + 456 + size, less than 456, so it stays.
        window.SetLastAcknowledgement(step.readPoint, window.GetAdvertisedRightEdge());
    }

    // The edge never moves back, whatever the read point says.
    window.SetLastAcknowledgement(isn + 1456, isn + 1456 + size + 10);
    EXPECT_EQ(window.GetAdvertisedRightEdge(), isn + 1456 + size + 10);
}
