#include "Net/Stun/StunProtocol.h"

#include "FakeStunTransportManager.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunVocabulary.h"
#include "Support/ProcessLogCapture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

// An engine's bottom layer that writes what reaches it as "<name> <event>".
class RecordingHandler : public IStunProtocolHandler
{
public:
    RecordingHandler(std::vector<std::string>& events, const std::string& name) : m_events(events), m_name(name) {}

    void OnStunMessage(const StunTransportId&, const IStunMessagePtr& message) override
    {
        m_events.push_back(m_name + " message " + std::to_string(static_cast<int>(message->GetClass())));
    }
    void OnTransportFailed(const StunEndPoint& local, StunFailureCode code) override
    {
        m_events.push_back(m_name + " transport " + local.ToString() + " " + std::to_string(static_cast<int>(code)));
    }
    void OnRemoteFailed(const StunEndPoint&, const StunEndPoint& remote, StunFailureCode code) override
    {
        m_events.push_back(m_name + " remote " + remote.ToString() + " " + std::to_string(static_cast<int>(code)));
    }

private:
    std::vector<std::string>& m_events;
    std::string m_name;
};

StunEndPoint Udp(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address(address)), port);
}

class StunProtocolTest : public testing::Test
{
protected:
    StunProtocolTest()
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    // "R" registers Binding as a request method, "I" as an indication method, "RI"
    // both; "" leaves the side without vocabulary.
    static IStunVocabularyPtr Vocabulary(const std::string& kinds)
    {
        if (kinds.empty())
            return IStunVocabularyPtr();
        const auto vocabulary = boost::make_shared<StunVocabulary>();
        if (kinds.find('R') != std::string::npos)
            vocabulary->AddRequestMethod(StunMessageMethod::Binding, 0x0001);
        if (kinds.find('I') != std::string::npos)
            vocabulary->AddIndicationMethod(StunMessageMethod::Binding, 0x0011);
        return vocabulary;
    }

    void Attach(const std::string& server, const std::string& client)
    {
        protocol->SetServerHandler(serverHandler, Vocabulary(server));
        protocol->SetClientHandler(clientHandler, Vocabulary(client));
    }

    void Deliver(const IStunMessagePtr& message)
    {
        const Tavrin::Utility::ConstBufferDescriptor bytes = message->GetWireBytes();
        // Somewhere inside a larger buffer, so that the offset is seen to count.
        std::vector<std::uint8_t> buffer(3, 0xEE);
        buffer.insert(buffer.end(), bytes.data, bytes.data + bytes.size);
        buffer.push_back(0xEE);
        protocol->Receive(id, Tavrin::Utility::ConstBufferDescriptor(buffer.data(), buffer.size()), 3, bytes.size);
    }

    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    boost::shared_ptr<FakeStunTransportManager> manager = boost::make_shared<FakeStunTransportManager>();
    StunProtocolPtr protocol = boost::make_shared<StunProtocol>(manager);
    std::vector<std::string> events;
    boost::shared_ptr<RecordingHandler> serverHandler = boost::make_shared<RecordingHandler>(events, "server");
    boost::shared_ptr<RecordingHandler> clientHandler = boost::make_shared<RecordingHandler>(events, "client");
    StunTransportId id{Udp("10.0.0.2", 50000), Udp("192.0.2.10", 3478)};
};

struct DispatchCase
{
    const char* name;
    const char* server;
    const char* client;
    StunMessageClass messageClass;
    const char* taker; // "server", "client" or "" for dropped
};

// Requests reach the server only, responses the client only, an indication the
// server when its vocabulary registers the method as an indication method, else the
// client when the client's does.
TEST_F(StunProtocolTest, DispatchByClassAndVocabulary)
{
    const std::vector<DispatchCase> cases = {
        {"request to the server", "R", "R", StunMessageClass::Request, "server"},
        {"request without server vocabulary is dropped, never given to the client", "", "R",
         StunMessageClass::Request, ""},
        {"success response to the client", "R", "R", StunMessageClass::SuccessResponse, "client"},
        {"error response to the client", "R", "R", StunMessageClass::ErrorResponse, "client"},
        {"the server never sees responses", "R", "", StunMessageClass::SuccessResponse, ""},
        {"indication a request method on the server, an indication on the client", "R", "I",
         StunMessageClass::Indication, "client"},
        {"indication on both sides goes to the server only", "I", "I", StunMessageClass::Indication, "server"},
        {"indication neither side registers", "R", "R", StunMessageClass::Indication, ""},
    };
    for (const DispatchCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        Attach(test.server, test.client);
        Deliver(CreateStunMessage(test.messageClass, StunMessageMethod::Binding));
        std::vector<std::string> expected;
        if (*test.taker)
            expected.push_back(std::string(test.taker) + " message " +
                               std::to_string(static_cast<int>(test.messageClass)));
        EXPECT_EQ(TakeEvents(), expected);
    }
}

// A handler that is gone drops the message silently; the other side does not get it.
TEST_F(StunProtocolTest, GoneHandlerDropsTheMessage)
{
    Attach("R", "R");
    serverHandler.reset();
    Deliver(CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding));
    EXPECT_TRUE(TakeEvents().empty());
}

// What no side takes is logged at Debug with the id, " Recv: " and a summary read from
// the bytes: the transaction id in upper-case hex, the method (its number when it has
// no name), the class and the attribute names.
TEST_F(StunProtocolTest, SummaryOfAMessageNoSideTakes)
{
    Attach("R", "R");
    const std::uint8_t raw[12] = {0x00, 0x11, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xFE, 0x0A};
    const IStunMessagePtr message =
        CreateStunMessage(StunMessageClass::Indication, static_cast<StunMessageMethod>(0x0123), StunTransactionId(raw));
    StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
    software.SetValue("corvath");
    message->AddAttribute(software);
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    Deliver(message);
    EXPECT_TRUE(TakeEvents().empty());
    const std::string expected =
        "D " + id.text + " Recv: 0011ABCDEF0123456789FE0A 291 Indication(Software Fingerprint)";
    EXPECT_EQ(Tavrin::Testing::ProcessLogCapture::Instance().Count(expected), 1u);
}

// A failed send is logged at Error and reported by scope: the client first, then the
// server; scope 0 reaches neither.
TEST_F(StunProtocolTest, SendFailuresByScope)
{
    Attach("R", "R");
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    const IStunVocabularyPtr vocabulary = Vocabulary("R");
    struct Case
    {
        StunTransportErrorScope scope;
        std::vector<std::string> events;
    };
    const std::string local = id.local.ToString();
    const std::string remote = id.remote.ToString();
    const std::vector<Case> cases = {
        {StunTransportErrorScope::Transport, {"client transport " + local + " 7", "server transport " + local + " 7"}},
        {StunTransportErrorScope::Remote, {"client remote " + remote + " 7", "server remote " + remote + " 7"}},
        {StunTransportErrorScope::Message, {}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(static_cast<int>(test.scope));
        manager->sendCompletions.clear();
        protocol->Send(id, message, vocabulary);
        ASSERT_EQ(manager->sendCompletions.size(), 1u);
        manager->sendCompletions[0](
            boost::make_shared<StunTransportError>(test.scope, StunFailureCode::TransportSendFailed), 0);
        EXPECT_EQ(TakeEvents(), test.events);
    }
    EXPECT_EQ(manager->calls.front(), "AsyncSendStunMessage " + id.text + " 20");
    std::size_t failed = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        if (boost::starts_with(line, "E " + id.text + " Send failed: "))
            ++failed;
    EXPECT_EQ(failed, 3u);
}

// A completion that arrives after the layer is gone does nothing, and the message's
// bytes stay alive with the completion.
TEST_F(StunProtocolTest, SendCompletionAfterTheLayerIsGone)
{
    Attach("R", "R");
    protocol->Send(id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding), Vocabulary("R"));
    const std::size_t before = Tavrin::Testing::ProcessLogCapture::Instance().Lines().size();
    protocol.reset();
    ASSERT_EQ(manager->sendCompletions.size(), 1u);
    manager->sendCompletions[0](
        boost::make_shared<StunTransportError>(StunTransportErrorScope::Transport, StunFailureCode::NoTransport), 0);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(Tavrin::Testing::ProcessLogCapture::Instance().Lines().size(), before);
}

} // namespace
