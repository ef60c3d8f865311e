/*
 * Drives the real message sender and receiver against a fake channel that the tests operate by
 * hand. A frame is a two-byte big-endian header length, the serialized header, and a tail whose
 * layout depends on the message type. The fixture delivers a frame to a pending read, runs the
 * io_service until it has no work left, and then looks at what the recording handler collected.
 * Broken frames are put together from the byte helpers, while round trips feed the sender's output
 * back to the receiver. The log capture outlives each test, so log checks compare counts taken
 * before and after.
 */
#include "Endpoint/Connection/EndpointMessageReceiver.h"

#include "Endpoint/Wire/EndpointFrameLimits.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Dispatch/EndpointMessageSender.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Endpoint/RecordingMessageHandler.h"
#include "IO/FakeMessageChannel.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace Tavrin {
namespace Endpoint {
namespace {

const EndpointAddress kFrom(EndpointAddressType::Multi, "agent-1", "3");
const EndpointAddress kTo(EndpointAddressType::Service, "relay");

// A fresh random id per call keeps a log line that contains the id distinct from lines logged for
// other messages.
EndpointMessageId NewId()
{
    Utility::CryptographicRandomByteGenerator generator;
    return EndpointMessageId::Generate(generator);
}

// Big-endian, so 300 (0x012c) becomes the bytes 01 2c. Only the low 16 bits of n survive, so
// lengths above 65535 can't be expressed. The braces pick the initializer-list constructor and
// give exactly two characters, zero bytes included.
std::string Length(std::size_t n)
{
    return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

// Each call makes a new id, so two headers built alike differ in bytes but not in size, the id
// being of fixed length. The size tests depend on this: they measure one header and apply the
// result to another message.
std::string HeaderBytes(std::int32_t type, bool ack = false, const EndpointAddress& from = kFrom)
{
    const EndpointMessageHeader header(from, kTo, type, ack, NewId());
    const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(header);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// The prefix counts the header alone, not the tail. A test that needs a false length joins Length
// and the header itself.
std::string Frame(const std::string& header, const std::string& tail = std::string())
{
    return Length(header.size()) + header + tail;
}

// Sender and receiver share one managed channel over one fake, so a test can write with one and
// read with the other. The handler accumulates its records until it is replaced, which is why the
// expected counts grow within a test.
class EdgeFrame : public ::testing::Test
{
protected:
    EdgeFrame()
        : channel(boost::make_shared<Testing::FakeMessageChannel>(service))
        , managed(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel))
        , receiver(EndpointMessageReceiver::Create(managed))
        , sender(EndpointMessageSender::Create(managed))
        , handler(boost::make_shared<Testing::RecordingMessageHandler>())
    {
        // The result is dropped: the call is made so that the capture exists before a test takes
        // its first count.
        Testing::ProcessLogCapture::Instance();
    }

    void Run()
    {
        // Once run() has run out of work the service stays stopped, and a further run() would
        // return at once without calling anything. restart() is what lets a test call this
        // repeatedly.
        service.restart();
        service.run();
    }

    // Receives one frame and returns the handler's record of it.
    void Receive(const std::string& frame)
    {
        // The read has to be pending before the channel can deliver to it, and it must ask for the
        // full MaxEdgeFrameSize. A failed ASSERT returns from this helper only, so the calling
        // test still goes on.
        receiver->AsyncReceive(handler);
        ASSERT_TRUE(channel->HasPendingRead());
        EXPECT_EQ(channel->PendingReadSize(), MaxEdgeFrameSize);
        channel->DeliverMessage(frame);
        Run();
    }

    // An empty logLine skips the log check. Otherwise the text must appear exactly once more than
    // before, since an earlier frame may already have logged the same line.
    void ExpectProtocolError(const std::string& frame, const std::string& logLine)
    {
        const std::size_t before = logLine.empty() ? 0 : Testing::ProcessLogCapture::Instance().Count(logLine);
        Receive(frame);
        // One call in total, and that one an error: the frame must not yield a message as well.
        ASSERT_EQ(handler->Calls(), 1u);
        ASSERT_EQ(handler->receiveErrors.size(), 1u);
        EXPECT_EQ(handler->receiveErrors[0], boost::system::error_code(EPROTO, boost::system::generic_category()));
        if (!logLine.empty())
        {
            EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(logLine), before + 1) << logLine;
        }
        // A new handler puts the counts back to zero, so that the next frame can again be expected
        // to cause exactly one call.
        handler = boost::make_shared<Testing::RecordingMessageHandler>();
    }

    // Sends with the writer and receives what it wrote with the reader.
    template <typename Send>
    void RoundTrip(Send send)
    {
        // Starts as a failure, so a completion that never runs is noticed; a default error_code
        // would already mean success.
        boost::system::error_code result(1, boost::system::generic_category());
        // The completion refers to a local variable, so it has to run inside this function, which
        // the Run() below sees to.
        send([&result](const boost::system::error_code& e) { result = e; });
        Run();
        ASSERT_FALSE(result) << result.message();
        ASSERT_EQ(channel->messagesWritten.size(), 1u);
        Receive(channel->messagesWritten.back());
        // Emptied so that the next round trip in the same test again finds exactly one written
        // message.
        channel->messagesWritten.clear();
    }

    // Members are initialized in this order, and the constructor relies on it: the fake needs the
    // service, the managed channel needs the fake, and receiver and sender need the managed
    // channel. Destruction goes the other way, so the service is the last to go.
    boost::asio::io_service service;
    boost::shared_ptr<Testing::FakeMessageChannel> channel;
    IO::Channels::ManagedMessageChannelPtr managed;
    EndpointMessageReceiverPtr receiver;
    EndpointMessageSenderPtr sender;
    boost::shared_ptr<Testing::RecordingMessageHandler> handler;
};

TEST_F(EdgeFrame, EveryKindOfMessageRoundTripsThroughWriterAndReader)
{
    const EndpointMessageId id = NewId();
    // The content holds a zero byte and has its length given as 9 (seven letters, the zero, the
    // x). Any step that treated it as a C string would cut it to seven.
    RoundTrip([&](const EndpointSendCompletion& done) {
        sender->AsyncSendRequestMessage(boost::make_shared<EndpointRequestMessage>(
                                            kFrom, kTo, id, true, true, "topic", "sub:1",
                                            boost::make_shared<Utility::SimpleBuffer>(std::string("content\0x", 9))),
                                        done);
    });
    ASSERT_EQ(handler->requests.size(), 1u);
    const EndpointRequestMessage& request = *handler->requests[0];
    EXPECT_EQ(request.GetFrom(), kFrom);
    EXPECT_EQ(request.GetTo(), kTo);
    EXPECT_EQ(request.GetId(), id);
    EXPECT_TRUE(request.GetRequiresAcknowledgement());
    EXPECT_TRUE(request.IsRequest());
    EXPECT_EQ(request.GetTopic(), "topic");
    EXPECT_EQ(request.GetSubtopic(), "sub:1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetContent()->GetData()), request.GetContent()->GetSize()),
              std::string("content\0x", 9));

    // With both flags off and a null content pointer, the message still lands in the requests
    // list, but as a non-request, and its content arrives as an empty buffer instead of null.
    RoundTrip([&](const EndpointSendCompletion& done) {
        sender->AsyncSendRequestMessage(
            boost::make_shared<EndpointRequestMessage>(kFrom, kTo, id, false, false, "t", "s",
                                                       boost::shared_ptr<Utility::SimpleBuffer>()),
            done);
    });
    ASSERT_EQ(handler->requests.size(), 2u);
    EXPECT_FALSE(handler->requests[1]->IsRequest());
    EXPECT_EQ(handler->requests[1]->GetContent()->GetSize(), 0u);

    RoundTrip([&](const EndpointSendCompletion& done) {
        sender->AsyncSendAcknowledgementMessage(boost::make_shared<EndpointAcknowledgementMessage>(kFrom, kTo, id),
                                                done);
    });
    ASSERT_EQ(handler->acknowledgements.size(), 1u);
    EXPECT_EQ(handler->acknowledgements[0]->GetId(), id);

    RoundTrip([&](const EndpointSendCompletion& done) {
        sender->AsyncSendResultMessage(
            boost::make_shared<EndpointResultMessage>(kFrom, kTo, id, boost::make_shared<Utility::SimpleBuffer>()), done);
    });
    ASSERT_EQ(handler->results.size(), 1u);
    EXPECT_EQ(handler->results[0]->GetContent()->GetSize(), 0u);

    RoundTrip([&](const EndpointSendCompletion& done) {
        sender->AsyncSendErrorMessage(
            boost::make_shared<EndpointErrorMessage>(kFrom, kTo, id, "tavrin.edge.channel", 3, "Service unavailable",
                                                     "more"),
            done);
    });
    ASSERT_EQ(handler->errors.size(), 1u);
    const EndpointErrorMessage& error = *handler->errors[0];
    EXPECT_EQ(error.GetFrom(), kFrom);
    EXPECT_EQ(error.GetTo(), kTo);
    EXPECT_EQ(error.GetId(), id);
    EXPECT_EQ(error.GetCategory(), "tavrin.edge.channel");
    EXPECT_EQ(error.GetCode(), 3);
    EXPECT_EQ(error.GetDescription(), "Service unavailable");
    EXPECT_EQ(error.GetDetails(), "more");
    // Checked once at the end, as the same handler took all five round trips.
    EXPECT_EQ(handler->receiveErrors.size(), 0u);
}

TEST_F(EdgeFrame, FramesThatBreakTheLayoutEndTheReceiveWithEproto)
{
    ExpectProtocolError("", "E [EndpointMessageReceiver] Message too small for length");
    ExpectProtocolError("\x01", "E [EndpointMessageReceiver] Message too small for length");
    const std::string ack = HeaderBytes(EndpointMessageHeader::Acknowledgement);
    // The header is complete, but the prefix claims one byte more than follows it, the smallest
    // possible overrun.
    ExpectProtocolError(Length(ack.size() + 1) + ack, "E [EndpointMessageReceiver] Message too small for header");
    // An acknowledgement followed by anything is refused without a log line.
    ExpectProtocolError(Frame(ack, "x"), "");
    const std::string request = HeaderBytes(EndpointMessageHeader::Request, true);
    ExpectProtocolError(Frame(request), "E [EndpointMessageReceiver] Message too small for request header length");
    ExpectProtocolError(Frame(request, "\x00"), "E [EndpointMessageReceiver] Message too small for request header length");
    // The inner length is held against the end of the frame too: it claims 5 bytes and 4 follow.
    ExpectProtocolError(Frame(request, Length(5) + "abcd"), "E [EndpointMessageReceiver] Message too small for request header");

    // A request header of length 0 has no topic; a header breaking its rules, an
    // error payload without a code: each fails its record's rules.
    const std::size_t before = Testing::ProcessLogCapture::Instance().Lines().size();
    ExpectProtocolError(Frame(request, Length(0)), "");
    ExpectProtocolError(Frame(HeaderBytes(EndpointMessageHeader::Result, true)), "");
    ExpectProtocolError(Frame(HeaderBytes(EndpointMessageHeader::Error), "\x0a\x01x\x22\x01y"), "");
    std::size_t deserialization = 0;
    const std::vector<std::string> lines = Testing::ProcessLogCapture::Instance().Lines();
    // Looks only at entries added since the count was taken. rfind at position 0 can match only at
    // the start, which makes it a prefix test, and whatever follows the first line of an entry is
    // left open.
    for (std::size_t i = before; i < lines.size(); ++i)
        if (lines[i].rfind("E [EndpointMessageReceiver] Message deserialization failed\n", 0) == 0)
            ++deserialization;
    EXPECT_EQ(deserialization, 3u);
}

TEST_F(EdgeFrame, HeaderLengthOfTheWholeFrameAndEmptyTailsAreAccepted)
{
    // The prefix reaches exactly to the end of the frame: 2 plus the header size is the frame
    // size. This is the accepted neighbour of the one-byte overrun in the test above.
    Receive(Frame(HeaderBytes(EndpointMessageHeader::Acknowledgement)));
    EXPECT_EQ(handler->acknowledgements.size(), 1u);
    Receive(Frame(HeaderBytes(EndpointMessageHeader::Result)));
    ASSERT_EQ(handler->results.size(), 1u);
    EXPECT_EQ(handler->results[0]->GetContent()->GetSize(), 0u);
    const EndpointRequestHeaderPayload topic("t", "s");
    const Utility::SimpleBuffer topicBytes = Utility::SerializeToBuffer(topic);
    const std::string requestHeader(reinterpret_cast<const char*>(topicBytes.GetData()), topicBytes.GetSize());
    // A notification has the same inner header as a request and is recorded in the same list. Here
    // that header uses up the whole tail, so the content is empty.
    Receive(Frame(HeaderBytes(EndpointMessageHeader::Notification), Length(requestHeader.size()) + requestHeader));
    ASSERT_EQ(handler->requests.size(), 1u);
    EXPECT_EQ(handler->requests[0]->GetContent()->GetSize(), 0u);
    EXPECT_TRUE(handler->receiveErrors.empty());
}

// Named after the fault: such a frame failed the receive like a broken one, so any
// peer whose frames reach us could take the endpoint off the edge.
TEST_F(EdgeFrame, AFrameFromTheInternalAddressIsRefusedAloneAndTheNextOneIsRead)
{
    // Built here instead of through HeaderBytes, because the expected log line needs this header's
    // id.
    const EndpointMessageHeader internal(EndpointAddress::Internal(), kTo, EndpointMessageHeader::Result, false,
                                         NewId());
    const Utility::SimpleBuffer internalBytes = Utility::SerializeToBuffer(internal);
    const std::string refused = "E [EndpointMessageReceiver] Message from the internal address refused: Id=" +
                                internal.GetId().ToString();
    const std::size_t before = Testing::ProcessLogCapture::Instance().Count(refused);
    Receive(Frame(std::string(reinterpret_cast<const char*>(internalBytes.GetData()), internalBytes.GetSize())));
    EXPECT_EQ(handler->Calls(), 0u);
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(refused), before + 1);
    ASSERT_TRUE(channel->HasPendingRead()) << "the receive goes on with the next frame";
    // Delivered without another AsyncReceive: the first one is still open, and its handler hears
    // of this frame only, which makes one call in total.
    channel->DeliverMessage(Frame(HeaderBytes(EndpointMessageHeader::Acknowledgement)));
    Run();
    ASSERT_EQ(handler->Calls(), 1u);
    EXPECT_EQ(handler->acknowledgements.size(), 1u);
    EXPECT_EQ(channel->closes, 0);
    EXPECT_EQ(channel->aborts, 0);
}

// Named after the fault: a frame larger than the reader's buffer must be refused with
// a clear error, not cut or taken for a broken frame.
TEST_F(EdgeFrame, ReaderRefusesFrameLargerThanItsBufferWithClearError)
{
    const std::size_t before =
        Testing::ProcessLogCapture::Instance().Count("E [EndpointMessageReceiver] Message larger than the receive buffer of 65536 bytes");
    // One byte more than the pending read asked for. The expected log text spells the limit out as
    // 65536, so a change of MaxEdgeFrameSize has to be made there too.
    Receive(std::string(MaxEdgeFrameSize + 1, 'x'));
    ASSERT_EQ(handler->receiveErrors.size(), 1u);
    EXPECT_EQ(handler->receiveErrors[0], boost::asio::error::message_size);
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(
                  "E [EndpointMessageReceiver] Message larger than the receive buffer of 65536 bytes"),
              before + 1);
}

// Named after the fault: the writer sent frames of any size although no reader could
// take one larger than its fixed buffer.
TEST_F(EdgeFrame, WriterRefusesFrameLargerThanReaderBuffer)
{
    // All of a result frame except its content: two length bytes and the header. Content of
    // MaxEdgeFrameSize - overhead fills the frame exactly, and one byte more exceeds it. The
    // measured header must have the same addresses, type and flag as the messages sent below, or
    // the boundary moves.
    const std::size_t overhead = 2 + HeaderBytes(EndpointMessageHeader::Result).size();
    // Both start out as success, so justFits alone would not show that the send completed; the
    // check on the written message does.
    boost::system::error_code tooLarge, justFits;
    sender->AsyncSendResultMessage(boost::make_shared<EndpointResultMessage>(
                                       kFrom, kTo, NewId(),
                                       boost::make_shared<Utility::SimpleBuffer>(MaxEdgeFrameSize - overhead + 1)),
                                   [&](const boost::system::error_code& e) { tooLarge = e; });
    Run();
    EXPECT_EQ(tooLarge, boost::system::error_code(EMSGSIZE, boost::system::system_category()));
    EXPECT_TRUE(channel->messagesWritten.empty());

    // Uses the same sender again, so a refused message must not leave it busy.
    sender->AsyncSendResultMessage(boost::make_shared<EndpointResultMessage>(
                                       kFrom, kTo, NewId(),
                                       boost::make_shared<Utility::SimpleBuffer>(MaxEdgeFrameSize - overhead)),
                                   [&](const boost::system::error_code& e) { justFits = e; });
    Run();
    EXPECT_FALSE(justFits);
    ASSERT_EQ(channel->messagesWritten.size(), 1u);
    EXPECT_EQ(channel->messagesWritten[0].size(), MaxEdgeFrameSize);
    Receive(channel->messagesWritten[0]);
    EXPECT_EQ(handler->results.size(), 1u);
}

TEST_F(EdgeFrame, WriteBufferDoublesToFitAndNeverShrinks)
{
    EXPECT_EQ(sender->GetBufferSize(), 8192u);
    // total is the size of the whole frame and must not be below the overhead, as the unsigned
    // subtraction would wrap. The completion is empty, which the sender has to cope with. Running
    // the service after each send finishes it before the next one starts.
    const auto send = [&](std::size_t total) {
        const std::size_t overhead = 2 + HeaderBytes(EndpointMessageHeader::Result).size();
        sender->AsyncSendResultMessage(
            boost::make_shared<EndpointResultMessage>(kFrom, kTo, NewId(),
                                                      boost::make_shared<Utility::SimpleBuffer>(total - overhead)),
            EndpointSendCompletion());
        Run();
    };
    // 9000 does not fit in 8192, and one doubling to 16384 is enough.
    send(9000);
    EXPECT_EQ(sender->GetBufferSize(), 16384u);
    // Needs two doublings in one send, 16384 to 32768 to 65536, since 32768 is still below 40000.
    send(40000);
    EXPECT_EQ(sender->GetBufferSize(), 65536u);
    send(100);
    EXPECT_EQ(sender->GetBufferSize(), 65536u);
    EXPECT_EQ(channel->messagesWritten.size(), 3u);
}

TEST_F(EdgeFrame, SecondSendOrReceiveWhileOneIsOutstandingGetsEalready)
{
    // Vectors instead of single codes, so that a completion called twice would show.
    std::vector<boost::system::error_code> first, second;
    const auto ack = boost::make_shared<EndpointAcknowledgementMessage>(kFrom, kTo, NewId());
    sender->AsyncSendAcknowledgementMessage(ack, [&](const boost::system::error_code& e) { first.push_back(e); });
    // The first send counts as outstanding until the service runs. The refusal has to come through
    // the service as well, not from inside this call, so the caller is not re-entered.
    sender->AsyncSendAcknowledgementMessage(ack, [&](const boost::system::error_code& e) { second.push_back(e); });
    EXPECT_TRUE(second.empty()) << "refused inline";
    Run();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(first[0]);
    EXPECT_EQ(second[0], boost::system::error_code(EALREADY, boost::system::system_category()));
    EXPECT_EQ(channel->messagesWritten.size(), 1u);

    const auto other = boost::make_shared<Testing::RecordingMessageHandler>();
    receiver->AsyncReceive(handler);
    receiver->AsyncReceive(other);
    // Returns although a read is still pending, so the fake's open read does not count as work for
    // the service.
    Run();
    ASSERT_EQ(other->receiveErrors.size(), 1u);
    EXPECT_EQ(other->receiveErrors[0], boost::system::error_code(EALREADY, boost::system::system_category()));
    // The refused receive must not have displaced the first one: the message still goes to the
    // first handler.
    channel->DeliverMessage(channel->messagesWritten[0]);
    Run();
    EXPECT_EQ(handler->acknowledgements.size(), 1u);
}

TEST_F(EdgeFrame, ChannelErrorsPassThroughAndAGoneHandlerGetsNothing)
{
    receiver->AsyncReceive(handler);
    channel->DeliverError(boost::asio::error::eof);
    Run();
    ASSERT_EQ(handler->receiveErrors.size(), 1u);
    EXPECT_EQ(handler->receiveErrors[0], boost::asio::error::eof);

    // Expiry right after the reset shows that a waiting receive does not keep its handler alive,
    // so whoever starts a receive has to hold on to the handler.
    boost::weak_ptr<Testing::RecordingMessageHandler> gone = handler;
    receiver->AsyncReceive(handler);
    handler.reset();
    EXPECT_TRUE(gone.expired());
    channel->DeliverMessage(Frame(HeaderBytes(EndpointMessageHeader::Acknowledgement)));
    Run();
    // The receiver is idle again: a new receive starts a new read.
    handler = boost::make_shared<Testing::RecordingMessageHandler>();
    receiver->AsyncReceive(handler);
    EXPECT_TRUE(channel->HasPendingRead());
}

TEST_F(EdgeFrame, ChannelWriteFailureReachesTheSendHandler)
{
    // The channel's own code must reach the completion unchanged, unlike EMSGSIZE and EALREADY,
    // which are reported without the message being written.
    channel->writeResult = boost::asio::error::connection_reset;
    boost::system::error_code result;
    sender->AsyncSendAcknowledgementMessage(boost::make_shared<EndpointAcknowledgementMessage>(kFrom, kTo, NewId()),
                                            [&](const boost::system::error_code& e) { result = e; });
    Run();
    EXPECT_EQ(result, boost::asio::error::connection_reset);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
