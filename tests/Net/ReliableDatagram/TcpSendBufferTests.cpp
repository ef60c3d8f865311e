/*
 * Exercises the ring that holds queued bytes by sequence number until they are released, together
 * with the send window that tracks its bounds. The fixture builds the two over shared state: an
 * append moves the window's queued end and a release moves its oldest unacknowledged number, so
 * the tests check one object through the other. Bytes go in at the queued end, stay in place when
 * read, and leave from the front on release.
 */
#include "Net/ReliableDatagram/TcpSendBuffer.h"

#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/TcpSendWindow.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

class TcpSendBufferTest : public testing::Test
{
protected:
    static constexpr std::uint64_t Isn = 5000;

    void Append(const std::string& bytes)
    {
        const std::uint64_t end = window.GetQueuedEnd();
        buffer.Append(SequenceNumberRange(end, end + bytes.size()), ConstBufferDescriptor(bytes.data(), bytes.size()),
                      0);
    }

    // Reads at offset 1 into a string two bytes longer than the range, so the dots left at both
    // ends show that nothing outside the range was written: three bytes come back as ".9ab.".
    std::string Read(std::uint64_t begin, std::uint64_t end)
    {
        std::string out(end - begin + 2, '.');
        buffer.Read(SequenceNumberRange(begin, end), MutableBufferDescriptor(&out[0], out.size()), 1);
        return out;
    }

    // Must stay declared before buffer, which takes it in its constructor: members are built in
    // declaration order.
    TcpSendWindow window{Isn, Isn + 456};
    TcpSendBuffer buffer{window};
};

} // namespace

TEST_F(TcpSendBufferTest, RingGrowsFromOneToTenToFifteen)
{
    EXPECT_EQ(buffer.GetCapacity(), 1u);
    Append("0123456789");
    EXPECT_EQ(buffer.GetCapacity(), 10u);
    EXPECT_EQ(window.GetQueuedEnd(), Isn + 10);
    Append("a");
    EXPECT_EQ(buffer.GetCapacity(), 15u);
    EXPECT_EQ(buffer.GetBufferedRange(), SequenceNumberRange(Isn, Isn + 11));
    EXPECT_EQ(Read(Isn, Isn + 11), ".0123456789a.");
}

TEST_F(TcpSendBufferTest, WrappedContentReadsBackInSequenceOrder)
{
    Append("0123456789");
    // Three bytes stay, so the five appended next make eight and fit the capacity of ten.
    buffer.Release(SequenceNumberRange(Isn, Isn + 7));
    EXPECT_EQ(window.GetOldestUnacknowledged(), Isn + 7);
    Append("abcde"); // "789" at the end of the storage, "abcde" wrapped to its front
    EXPECT_EQ(buffer.GetCapacity(), 10u);
    EXPECT_EQ(buffer.GetBufferedRange(), SequenceNumberRange(Isn + 7, Isn + 15));
    EXPECT_EQ(Read(Isn + 7, Isn + 15), ".789abcde.");
    EXPECT_EQ(Read(Isn + 9, Isn + 12), ".9ab.");
    // Reading leaves the bytes for a retransmission.
    EXPECT_EQ(Read(Isn + 9, Isn + 12), ".9ab.");

    // Growing a wrapped ring keeps the order.
    Append("FGHIJ");
    // Eight bytes held and five more need 13, over the old capacity of 10.
    EXPECT_EQ(buffer.GetCapacity(), 15u);
    EXPECT_EQ(Read(Isn + 7, Isn + 20), ".789abcdeFGHIJ.");
}

TEST_F(TcpSendBufferTest, RangesOutsideTheBufferOrItsDestinationAreRefused)
{
    Append("0123");
    std::string out(8, '\0');
    const MutableBufferDescriptor into(&out[0], out.size());
    // Ends one past the queued end, Isn + 4.
    EXPECT_THROW(buffer.Read(SequenceNumberRange(Isn + 2, Isn + 5), into, 0), Tavrin::Utility::RuntimeException);
    EXPECT_THROW(buffer.Read(SequenceNumberRange(Isn - 1, Isn + 1), into, 0), Tavrin::Utility::RuntimeException);
    // The range is held, but offset 5 plus four bytes needs nine of the destination's eight.
    EXPECT_THROW(buffer.Read(SequenceNumberRange(Isn, Isn + 4), into, 5), Tavrin::Utility::RuntimeException);
    const std::string more = "xy";
    // An append has to start at the queued end; starting at Isn + 5 would leave a gap at Isn + 4.
    EXPECT_THROW(buffer.Append(SequenceNumberRange(Isn + 5, Isn + 7), ConstBufferDescriptor(more.data(), 2), 0),
                 Tavrin::Utility::RuntimeException);
    EXPECT_THROW(buffer.Release(SequenceNumberRange(Isn, Isn + 5)), Tavrin::Utility::RuntimeException);
    // The refused calls left the held range as it was.
    EXPECT_EQ(buffer.GetBufferedRange(), SequenceNumberRange(Isn, Isn + 4));
}
