// Our frames against the schema compiled by others: protoc's own decoder and Python's
// protobuf runtime (the pure-Python implementation), both from the same .proto file.
#include "Endpoint/Dispatch/EndpointMessageSender.h"

#include "Endpoint/Wire/EndpointErrorPayload.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Connection/EndpointMessageReceiver.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Endpoint/RecordingMessageHandler.h"
#include "IO/FakeMessageChannel.h"
#include "Support/ProtobufInterop.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

using Testing::Hex;

// The schema object is built on the first call and shared by the tests of this process, so the
// .proto file is set up only once. The second argument is the package prefix, so callers pass
// short type names such as "Message.Header".
Testing::ProtobufSchema& Schema()
{
    static Testing::ProtobufSchema schema(EDGE_SCHEMA_PROTO, "Tavrin.Edge.Endpoint.ProtocolBuffer.");
    return schema;
}

std::string ProtocDecode(const std::string& type, const std::string& bytes)
{
    return Schema().ProtocDecode(type, bytes);
}

// Serializes one record without any frame around it. The string is built from pointer and length,
// so zero bytes inside the record are kept.
std::string Text(const Utility::ISerializable& record)
{
    const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(record);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// Sixteen printable letters, so that protoc's text output shows the id as it stands, without
// escapes, and the expected strings stay readable.
EndpointMessageId PrintableId()
{
    const std::string id = "ABCDEFGHIJKLMNOP";
    return EndpointMessageId(Utility::ConstBufferDescriptor(id.data(), id.size()), 0, id.size());
}

// Each record is compared with protoc's whole text output, so a missing, extra or misplaced field
// fails the test as much as a wrong value does.
TEST(EdgeSchemaInterop, ProtocDecodesOurRecordsFieldForField)
{
    // The second address gives no instance. The expected text still holds an empty instance line,
    // so the field is written as present and empty, not left out.
    const EndpointMessageHeader header(EndpointAddress(EndpointAddressType::Multi, "agent-1", "3"),
                                       EndpointAddress(EndpointAddressType::Service, "relay"),
                                       EndpointMessageHeader::Request, true, PrintableId());
    EXPECT_EQ(ProtocDecode("Message.Header", Text(header)),
              "from {\n"
              "  address_type: Multi\n"
              "  location {\n"
              "    principal: \"agent-1\"\n"
              "    instance: \"3\"\n"
              "  }\n"
              "}\n"
              "to {\n"
              "  address_type: Service\n"
              "  location {\n"
              "    principal: \"relay\"\n"
              "    instance: \"\"\n"
              "  }\n"
              "}\n"
              "type: Request\n"
              "requires_acknowledgement: true\n"
              "id: \"ABCDEFGHIJKLMNOP\"\n");

    // The principal given to a System address must not reach the wire: "from" has no location at
    // all. Internal() goes out as an ordinary Static address whose principal is "Internal".
    const EndpointMessageHeader system(EndpointAddress(EndpointAddressType::System, "dropped"), EndpointAddress::Internal(),
                                       EndpointMessageHeader::Acknowledgement, false, PrintableId());
    EXPECT_EQ(ProtocDecode("Message.Header", Text(system)),
              "from {\n"
              "  address_type: System\n"
              "}\n"
              "to {\n"
              "  address_type: Static\n"
              "  location {\n"
              "    principal: \"Internal\"\n"
              "    instance: \"\"\n"
              "  }\n"
              "}\n"
              "type: Acknowledgement\n"
              "requires_acknowledgement: false\n"
              "id: \"ABCDEFGHIJKLMNOP\"\n");

    EXPECT_EQ(ProtocDecode("Payloads.Request.Header",
                           Text(EndpointRequestHeaderPayload("endpoint/peer-to-peer/connection", "initiate:1"))),
              "topic: \"endpoint/peer-to-peer/connection\"\nsubtopic: \"initiate:1\"\n");
    // The payload takes the description before the details, but protoc prints fields by field
    // number, so details comes first here. The empty details field is still written.
    EXPECT_EQ(ProtocDecode("Payloads.Error", Text(EndpointErrorPayload("generic", 72, "Connection timed out", ""))),
              "category: \"generic\"\ncode: 72\ndetails: \"\"\ndescription: \"Connection timed out\"\n");
}

// Runs the Python side as a command for each call. Frames and ids cross the command line as hex,
// because an argument cannot hold a zero byte.
class PythonProtobuf : public ::testing::Test
{
protected:
    static std::string Python(const std::string& arguments)
    {
        return Testing::ProtobufSchema::Python(EDGE_FRAMES_SCRIPT, arguments);
    }

    // All frames go into one Python run, each as its own hex argument, and the output describes
    // them in the same order.
    std::string Decode(const std::vector<std::string>& frames)
    {
        std::string arguments = "decode " + Testing::Quote(Schema().PythonModule());
        for (const std::string& frame : frames)
            arguments += " " + Hex(frame);
        return Python(arguments);
    }

    // Only the kind, the id and the acknowledgement flag are chosen here. Addresses, topic,
    // content and error texts are fixed in the script, so the expectations of the reading test
    // have to change together with it. The script answers in hex, which is turned back into the
    // raw frame.
    std::string Encode(const std::string& kind, const std::string& id, bool ack)
    {
        return Testing::Unhex(Python("encode " + Testing::Quote(Schema().PythonModule()) + " " + kind + " " + Hex(id) +
                                     (ack ? " 1" : " 0")));
    }
};

TEST_F(PythonProtobuf, DecodesEveryKindOfFrameWeWriteFieldForField)
{
    // Declared before the channel and the sender that work on it, so it is destroyed after them.
    boost::asio::io_service service;
    const auto channel = boost::make_shared<Testing::FakeMessageChannel>(service);
    const EndpointMessageSenderPtr sender =
        EndpointMessageSender::Create(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel));
    const EndpointAddress from(EndpointAddressType::Multi, "agent-1");
    const EndpointAddress to(EndpointAddressType::Static, "peer", "x");
    // run() returns once no work is left and leaves the service stopped; without restart() the
    // next run() would return at once and do nothing. Each send is run to its end before the next
    // starts, which fixes the order of the recorded frames.
    const auto send = [&](const std::function<void()>& start) {
        start();
        service.restart();
        service.run();
    };
    // The flags true and false ask for an acknowledgement but no result, so the frame is expected
    // as a Notification. The content needs its explicit length 2: without it the string would end
    // at the leading zero byte and be empty.
    send([&] {
        sender->AsyncSendRequestMessage(
            boost::make_shared<EndpointRequestMessage>(from, to, PrintableId(), true, false, "t", "s",
                                                       boost::make_shared<Utility::SimpleBuffer>(std::string("\x00\x01", 2))),
            EndpointSendCompletion());
    });
    send([&] {
        sender->AsyncSendAcknowledgementMessage(boost::make_shared<EndpointAcknowledgementMessage>(from, to, PrintableId()),
                                                EndpointSendCompletion());
    });
    send([&] {
        sender->AsyncSendResultMessage(boost::make_shared<EndpointResultMessage>(
                                           from, to, PrintableId(), boost::make_shared<Utility::SimpleBuffer>(std::string("r"))),
                                       EndpointSendCompletion());
    });
    send([&] {
        sender->AsyncSendErrorMessage(boost::make_shared<EndpointErrorMessage>(from, to, PrintableId(),
                                                                               "tavrin.edge.channel", 3,
                                                                               "Service unavailable", ""),
                                      EndpointSendCompletion());
    });
    // The sends are given empty completions, so this count is what shows that each one wrote
    // exactly one frame. A wrong count stops the test before Python is started.
    ASSERT_EQ(channel->messagesWritten.size(), 4u);
    const std::string addresses = "header.from.address_type=Multi\n"
                                  "header.from.location.principal=agent-1\n"
                                  "header.from.location.instance=\n"
                                  "header.to.address_type=Static\n"
                                  "header.to.location.principal=peer\n"
                                  "header.to.location.instance=x\n";
    // The script prints ids and contents as hex. The Result's content "r" is the byte 0x72 and so
    // appears below as content=72.
    const std::string id = "header.id=" + Hex("ABCDEFGHIJKLMNOP") + "\n";
    // Each frame's description ends with a "--" line. The Acknowledgement has nothing between its
    // id and that line, as it carries no payload.
    EXPECT_EQ(Decode(channel->messagesWritten),
              addresses + "header.type=Notification\nheader.requires_acknowledgement=true\n" + id +
                  "request.topic=t\nrequest.subtopic=s\ncontent=0001\n--\n" + addresses +
                  "header.type=Acknowledgement\nheader.requires_acknowledgement=false\n" + id + "--\n" + addresses +
                  "header.type=Result\nheader.requires_acknowledgement=false\n" + id + "content=72\n--\n" + addresses +
                  "header.type=Error\nheader.requires_acknowledgement=false\n" + id +
                  "error.category=tavrin.edge.channel\nerror.code=3\nerror.details=\nerror.description=Service unavailable\n--\n");
}

TEST_F(PythonProtobuf, FramesWrittenByPythonDecodeInOurReader)
{
    boost::asio::io_service service;
    const auto channel = boost::make_shared<Testing::FakeMessageChannel>(service);
    const EndpointMessageReceiverPtr receiver =
        EndpointMessageReceiver::Create(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel));
    const auto handler = boost::make_shared<Testing::RecordingMessageHandler>();
    // Each frame gets its own AsyncReceive, started before the frame is delivered. The one handler
    // collects the outcomes of all calls, so its lists keep the order of delivery.
    const auto receive = [&](const std::string& frame) {
        receiver->AsyncReceive(handler);
        channel->DeliverMessage(frame);
        service.restart();
        service.run();
    };
    const std::string id = "0123456789abcdef";
    const EndpointAddress python(EndpointAddressType::Service, "python", "i");
    const EndpointAddress agent(EndpointAddressType::Multi, "agent-9", "");

    // The Request asks for an acknowledgement and the Notification does not, so the two differ in
    // both flags checked below.
    receive(Encode("Request", id, true));
    receive(Encode("Notification", id, false));
    receive(Encode("Acknowledgement", id, false));
    receive(Encode("Result", id, false));
    receive(Encode("Error", id, false));
    // What our reader refuses, Python may write: an acknowledgement asking for one.
    receive(Encode("Acknowledgement", id, true));

    // Requests and notifications both arrive in this list, in the order sent. The assertion also
    // guards the indexing that follows.
    ASSERT_EQ(handler->requests.size(), 2u);
    for (const EndpointRequestMessagePtr& request : handler->requests)
    {
        EXPECT_EQ(request->GetFrom(), python);
        EXPECT_EQ(request->GetTo(), agent);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->GetId().GetData()), 16), id);
        EXPECT_EQ(request->GetTopic(), "endpoint/peer-to-peer/connection");
        EXPECT_EQ(request->GetSubtopic(), "initiate:1");
        // The content has a zero byte in its middle, so both sides are built with a length: 2 + 1
        // + 7 = 10 bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->GetContent()->GetData()), request->GetContent()->GetSize()),
                  std::string("py\0content", 10));
    }
    EXPECT_TRUE(handler->requests[0]->IsRequest());
    EXPECT_TRUE(handler->requests[0]->GetRequiresAcknowledgement());
    EXPECT_FALSE(handler->requests[1]->IsRequest());
    EXPECT_FALSE(handler->requests[1]->GetRequiresAcknowledgement());
    // Two acknowledgements were delivered, but the one asking for an acknowledgement itself must
    // not reach the handler as a message.
    ASSERT_EQ(handler->acknowledgements.size(), 1u);
    EXPECT_EQ(handler->acknowledgements[0]->GetFrom(), python);
    ASSERT_EQ(handler->results.size(), 1u);
    // The byte 0xff never occurs in valid UTF-8, so this shows that content passes through as raw
    // bytes, not as text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(handler->results[0]->GetContent()->GetData()),
                          handler->results[0]->GetContent()->GetSize()),
              "result\xff");
    // Description and details are both strings and hold different values here, so mixing them up
    // would be noticed.
    ASSERT_EQ(handler->errors.size(), 1u);
    EXPECT_EQ(handler->errors[0]->GetCategory(), "generic");
    EXPECT_EQ(handler->errors[0]->GetCode(), 72);
    EXPECT_EQ(handler->errors[0]->GetDescription(), "Connection timed out");
    EXPECT_EQ(handler->errors[0]->GetDetails(), "py");
    // The refused acknowledgement is reported once, as a protocol error in the generic category.
    // The five valid frames before it leave no error.
    ASSERT_EQ(handler->receiveErrors.size(), 1u);
    EXPECT_EQ(handler->receiveErrors[0], boost::system::error_code(EPROTO, boost::system::generic_category()));
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
