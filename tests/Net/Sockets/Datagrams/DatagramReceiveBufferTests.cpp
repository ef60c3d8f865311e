/*
 * Pushes datagrams into a receive buffer and starts receives on it from the test's own thread,
 * with no thread running the I/O service. Completions therefore wait for DrainService, which lets
 * the tests tell a completion that was posted from one that ran inside the call. A table of step
 * strings covers order, cutting and errors: each receive records its outcome in a Read, and the
 * outcomes are compared as text. Two further tests cover the bounds of the queue and the receives
 * still waiting when the buffer is destroyed.
 */
#include "Net/Sockets/Datagrams/DatagramReceiveBuffer.h"

#include "Endpoint/ServiceDriving.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tavrin::Net::Sockets::Datagrams;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

// The address is the same for every datagram, so the port alone tells the senders apart.
UdpEndPoint Peer(unsigned short port)
{
    return UdpEndPoint(boost::asio::ip::make_address("192.0.2.1"), port);
}

// One receive with its own buffer and sender, and what its completion got.
struct Read
{
    // The string gets its full length here because Start offers its size as the range that may be
    // written.
    explicit Read(std::size_t capacity) : buffer(capacity, '\0') {}

    // The receive is given pointers into this object and the completion captures this, so a Read
    // must stay alive and at the same address until it has completed.
    void Start(DatagramReceiveBuffer& receiveBuffer)
    {
        receiveBuffer.AsyncReceiveFrom(MutableBufferDescriptor(&buffer[0], buffer.size()), sender,
                                       [this](const boost::system::error_code& e, std::size_t n) {
                                           // A count and not a flag, so that a second completion
                                           // of the same receive would show.
                                           ++calls;
                                           error = e;
                                           bytes = n;
                                       });
    }
    // Cut to the reported count, which leaves out the unused rest of the buffer; empty before the
    // completion has run.
    std::string Bytes() const { return buffer.substr(0, bytes); }

    std::string buffer;
    UdpEndPoint sender;
    int calls = 0;
    boost::system::error_code error;
    std::size_t bytes = 0;
};

// For "ab" the framed bytes are "xxabyy" with offset 2 and size 2, so a wrong offset or size would
// bring an x or a y into the result. The framed string is gone when this returns: a datagram
// received later can match only if the buffer kept its own copy.
void Push(DatagramReceiveBuffer& buffer, const std::string& bytes, unsigned short port,
          const boost::system::error_code& error = boost::system::error_code())
{
    // Offset 2 into a larger buffer, so that the offset is seen to count.
    const std::string framed = "xx" + bytes + "yy";
    buffer.PushDatagram(error, ConstBufferDescriptor(framed.data(), framed.size()), 2, bytes.size(), Peer(port));
}

// Pushes and receives in an order, then what each receive got.
struct OrderCase
{
    const char* name;
    // "p<bytes>" pushes the bytes from port 1000 + its index, "r<capacity>" starts a
    // receive, "e" pushes an empty datagram with an error.
    std::vector<std::string> steps;
    // Per receive: bytes, error value, sender port.
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class DatagramReceiveBufferOrder : public testing::TestWithParam<OrderCase>
{
};

TEST_P(DatagramReceiveBufferOrder, DeliversInOrderCutsToTheRangeAndCarriesErrors)
{
    boost::asio::io_context service;
    DatagramReceiveBuffer receiveBuffer(service);
    std::vector<std::unique_ptr<Read>> reads;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i)
    {
        // The index counts all steps, receives included: in "r10", "r10", "pab", "pcd" the first
        // push is step 2 and comes from port 1002.
        const std::string& step = GetParam().steps[i];
        if (step[0] == 'p')
            Push(receiveBuffer, step.substr(1), static_cast<unsigned short>(1000 + i));
        else if (step[0] == 'e')
            Push(receiveBuffer, "", static_cast<unsigned short>(1000 + i), boost::asio::error::connection_refused);
        else
        {
            // Held by pointer, since a growing vector would otherwise move the Reads away from
            // under their pending receives.
            reads.push_back(std::make_unique<Read>(std::stoul(step.substr(1))));
            reads.back()->Start(receiveBuffer);
            EXPECT_EQ(reads.back()->calls, 0) << "completed inside the call";
        }
    }
    DrainService(service);
    std::vector<std::string> got;
    // A completed receive reads like "ab 0 1000". An empty datagram has nothing before the first
    // space, hence the leading space in the expected texts with an error.
    for (const auto& read : reads)
        got.push_back(read->calls == 0 ? "waiting"
                                       : read->Bytes() + " " + std::to_string(read->error.value()) + " " +
                                             std::to_string(read->sender.port()));
    EXPECT_EQ(got, GetParam().expected);
}

const int Refused = ECONNREFUSED;

// In QueuedDatagramCutToASmallerRange the receive of 3 takes "abc" and the rest of that datagram
// is lost, so the next receive waits instead of getting "def". The last argument names each test
// after its case; such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramReceiveBufferOrder,
    testing::Values(
        OrderCase{"PushesThenReceives", {"pab", "pcd", "r10", "r10"}, {"ab 0 1000", "cd 0 1001"}},
        OrderCase{"ReceivesThenPushes", {"r10", "r10", "pab", "pcd"}, {"ab 0 1002", "cd 0 1003"}},
        OrderCase{"QueuedDatagramCutToASmallerRange", {"pabcdef", "r3", "r10"}, {"abc 0 1000", "waiting"}},
        OrderCase{"WaitingReceiveCutsThePush", {"r3", "pabcdef"}, {"abc 0 1001"}},
        OrderCase{"EmptyDatagramWithItsErrorToAWaitingReceive",
                  {"r10", "e"},
                  {" " + std::to_string(Refused) + " 1001"}},
        OrderCase{"ErrorEntryQueuedInItsTurn",
                  {"pab", "e", "r10", "r10", "r10"},
                  {"ab 0 1000", " " + std::to_string(Refused) + " 1001", "waiting"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Regression: the queue had no bound, so a peer that sent faster than the owner read
// grew it without end. Past either bound the datagram that arrives is dropped.
TEST(DatagramReceiveBuffer, RegressionUnboundedQueueDropsWhatArrivesPastTheBounds)
{
    boost::asio::io_context service;
    {
        DatagramReceiveBuffer receiveBuffer(service);
        // Each payload is its own index, so the loop below can tell that the oldest entries were
        // kept and the last five were dropped.
        for (std::size_t i = 0; i < DatagramReceiveBuffer::MaxQueuedDatagrams + 5; ++i)
            Push(receiveBuffer, std::to_string(i), 1);
        EXPECT_EQ(receiveBuffer.GetDroppedCount(), 5u);
        for (std::size_t i = 0; i < DatagramReceiveBuffer::MaxQueuedDatagrams; ++i)
        {
            Read read(8);
            read.Start(receiveBuffer);
            // Drained in each round, because the completion refers to this round's Read, which
            // goes at the end of the body.
            DrainService(service);
            ASSERT_EQ(read.Bytes(), std::to_string(i));
        }
        Read next(8);
        next.Start(receiveBuffer);
        DrainService(service);
        EXPECT_EQ(next.calls, 0) << "a dropped datagram was delivered: " << next.Bytes();
        // The queue is empty and a receive is waiting, so this push must reach it: earlier drops
        // do not stop later datagrams.
        Push(receiveBuffer, "later", 1);
        DrainService(service);
        EXPECT_EQ(next.Bytes(), "later");
    }
    {
        DatagramReceiveBuffer receiveBuffer(service);
        // Here the bytes are what counts, not the number of datagrams. Two large ones make 120000
        // bytes and are kept, the third would make 180000 and is dropped, and "small" still fits
        // with 120005. The senders left are therefore 1, 2 and 4.
        const std::string large(60000, 'l');
        Push(receiveBuffer, large, 1);
        Push(receiveBuffer, large, 2);
        Push(receiveBuffer, large, 3);
        Push(receiveBuffer, "small", 4);
        EXPECT_EQ(receiveBuffer.GetDroppedCount(), 1u);
        std::vector<unsigned short> senders;
        for (int i = 0; i < 3; ++i)
        {
            Read read(60000);
            read.Start(receiveBuffer);
            DrainService(service);
            senders.push_back(read.sender.port());
        }
        EXPECT_EQ(senders, (std::vector<unsigned short>{1, 2, 4}));
    }
}

// Regression: a receive still waiting when the buffer went was never completed.
TEST(DatagramReceiveBuffer, RegressionWaitingReceiveCompletesAbortedWhenTheBufferGoes)
{
    boost::asio::io_context service;
    // Declared outside the buffer's scope, since its completion runs only after the buffer is
    // gone.
    Read read(8);
    {
        DatagramReceiveBuffer receiveBuffer(service);
        read.Start(receiveBuffer);
    }
    EXPECT_EQ(read.calls, 0) << "completed inside the destructor";
    DrainService(service);
    EXPECT_EQ(read.calls, 1);
    EXPECT_EQ(read.error, boost::asio::error::operation_aborted);
    EXPECT_EQ(read.bytes, 0u);
}

} // namespace
