/*
 * Checks, against a fake that counts closes and aborts, that the handle passes calls on while it
 * holds a transmitter, closes it when destroyed, and leaves it alone once released.
 */
#include "Net/Sockets/Datagrams/ManagedDatagramTransmitter.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeDatagramTransmitter.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net::Sockets::Datagrams;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::Datagrams::Testing::FakeDatagramTransmitter;
using Tavrin::Utility::SimpleBuffer;

namespace {

TEST(ManagedDatagramTransmitter, ClosesItsTransmitterWhenTheLastHolderGoesUnlessReleased)
{
    boost::asio::io_context service;
    const auto fake = boost::make_shared<FakeDatagramTransmitter>(service);
    {
        const auto handle = boost::make_shared<ManagedDatagramTransmitter>(fake);
        // A second pointer to the same handle, not a second handle: the single close comes when
        // both are gone.
        const auto second = handle;
    }
    EXPECT_EQ(fake->closes, 1);
    EXPECT_EQ(fake->aborts, 0);

    {
        ManagedDatagramTransmitter handle(fake);
        // Release empties the handle, so the close, the abort and the second release find nothing,
        // and the count stays at the 1 from the block above.
        EXPECT_EQ(handle.Release(), fake);
        EXPECT_FALSE(handle.IsHolding());
        handle.Close();
        handle.Abort();
        EXPECT_EQ(handle.Release(), IDatagramTransmitterPtr());
    }
    EXPECT_EQ(fake->closes, 1);
    EXPECT_EQ(fake->aborts, 0);
}

TEST(ManagedDatagramTransmitter, ForwardsWhileHolding)
{
    boost::asio::io_context service;
    const auto fake = boost::make_shared<FakeDatagramTransmitter>(service, 7);
    ManagedDatagramTransmitter handle(fake);
    EXPECT_EQ(handle.GetLockLevel(), 7);
    // Neither call makes the handle let go: the close after the abort and the receives below still
    // reach the fake.
    handle.Abort();
    handle.Close();
    EXPECT_EQ(fake->aborts, 1);
    EXPECT_EQ(fake->closes, 1);

    const auto buffer = boost::make_shared<SimpleBuffer>(100);
    UdpEndPoint sender;
    // Empty completions will do, as the fake only stores them and this test completes none.
    handle.AsyncReceiveFrom(buffer, 0, buffer->GetSize(), sender, {});
    handle.AsyncReceiveFrom(buffer, 10, 20, sender, {});
    ASSERT_EQ(fake->receives.size(), 2u);
    EXPECT_EQ(fake->receives[0].buffer.data, buffer->GetData());
    EXPECT_EQ(fake->receives[0].buffer.size, 100u);
    // Offset 10 and size 20 must arrive as a range that starts 10 bytes into the buffer's data.
    EXPECT_EQ(fake->receives[1].buffer.data, buffer->GetData() + 10);
    EXPECT_EQ(fake->receives[1].buffer.size, 20u);
    EXPECT_EQ(fake->receives[1].sender, &sender);
}

} // namespace
