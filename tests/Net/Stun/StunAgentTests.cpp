// Which engine each agent operation reaches, and in what order, with engines that
// only record what they are asked.

#include "Net/Stun/StunAgent.h"

#include "FakeStunTransportManager.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunMessage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

// Drives a StunAgent over two recording engines, one in the client role and one in the server
// role, and checks which of them its calls reach. Both engines append to one shared Log, so a
// single vector shows the calls of both sides in the order they were made. Callbacks, factories
// and messages that an engine keeps are afterwards invoked or compared by the tests. The log and
// the io_contexts are held by reference and must outlive the engines; no context is ever run, so
// everything happens synchronously in the test body. The last test watches ownership instead,
// through deleters that note when each engine dies.
typedef std::vector<std::string> Log;

std::string Text(const StunEndPoint& endPoint)
{
    return endPoint.ToString();
}
std::string Text(const StunTransportId& id)
{
    return id.text;
}
// The method is written as its enum number, which is what the expectations spell out: Binding with
// value 0 becomes "1 0", Allocate with value 2 becomes "3 2".
std::string Text(StunMessageMethod method, std::uint32_t value)
{
    return std::to_string(static_cast<int>(method)) + " " + std::to_string(value);
}

// The route, transport and data operations of either engine, each recorded as
// "<side> <operation> <key arguments>". The results name the side that gave them.
template <class Interface>
class RecordingEngine : public Interface
{
public:
    // Inside the initializers the name in parentheses is the parameter, which hides the member of
    // the same name. The log and the service are bound as references, so the caller has to keep
    // both alive for as long as the engine.
    RecordingEngine(const std::string& side, Log& log, boost::asio::io_context& service, int lockLevel)
        : side(side), log(log), service(service), lockLevel(lockLevel),
          factory(boost::make_shared<FakeStunTransportProtocolFactory>(service))
    {
    }

    // Puts the side in front, so "Close x" from the client engine is logged as "client Close x".
    // Without the prefix, a call that went to the wrong engine would leave the same entry as the
    // right one.
    void Record(const std::string& line) { log.push_back(side + " " + line); }

    const std::string side;
    Log& log;
    boost::asio::io_context& service;
    // Differs between the two engines (1 for the client, 2 for the server in these tests), so a
    // returned number tells which engine supplied it.
    const int lockLevel;
    // Each engine makes its own factory, so comparing pointers is enough to tell whether the agent
    // returned the client's or the server's.
    const IStunTransportProtocolFactoryPtr factory;

protected:
    // Getters are logged like any other operation, so a query that also touched the other engine
    // would show up as an extra entry even if the returned value were right.
    Tavrin::IO::io_service& GetIoServiceImpl() override { Record("GetIoService"); return service; }
    int GetLockLevelImpl() override { Record("GetLockLevel"); return lockLevel; }
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override { Record("GetTransportProtocolFactory"); return factory; }
    // The options are logged as text after the end point: {true, true} ends the entry with "create
    // fingerprint", {false, true} with "fingerprint" alone. A flag lost or swapped on the way
    // through the agent therefore changes the entry.
    void AddHalfRouteImpl(const StunEndPoint& l, StunRouteOptions o) override { Record("AddHalfRoute " + Text(l) + " " + o.ToString()); }
    void AddFullRouteImpl(const StunTransportId& id, StunRouteOptions o) override { Record("AddFullRoute " + Text(id) + " " + o.ToString()); }
    void RemoveHalfRouteImpl(const StunEndPoint& l) override { Record("RemoveHalfRoute " + Text(l)); }
    void RemoveFullRouteImpl(const StunTransportId& id) override { Record("RemoveFullRoute " + Text(id)); }
    // The completion is dropped without being called, as in the asynchronous operations below.
    // That is why the forwarding table can pass empty ones.
    void ReclaimHalfRouteImpl(const StunEndPoint& l, const StunReclaimCompletion&) override { Record("ReclaimHalfRoute " + Text(l)); }
    void ReclaimFullRouteImpl(const StunTransportId& id, const StunReclaimCompletion&) override { Record("ReclaimFullRoute " + Text(id)); }
    // The transport is neither kept nor dereferenced, which lets the table pass a null pointer;
    // the entry shows that the call arrived, not which transport came with it.
    void AddUdpTransportImpl(const IStunTransportProtocolPtr&) override { Record("AddUdpTransport"); }
    void AddTcpTransportImpl(const IStunTransportProtocolPtr&) override { Record("AddTcpTransport"); }
    void AddHalfRouteApplicationDataImpl(const StunEndPoint& l) override { Record("AddHalfRouteApplicationData " + Text(l)); }
    void RemoveHalfRouteApplicationDataImpl(const StunEndPoint& l) override { Record("RemoveHalfRouteApplicationData " + Text(l)); }
    void AsyncReceiveFromHalfRouteImpl(const StunEndPoint& l, const MutableBufferDescriptor& b, const StunReceiveFromCompletion&) override { Record("AsyncReceiveFromHalfRoute " + Text(l) + " " + std::to_string(b.size)); }
    // Logs the local end before the remote one, with the size between them. As the two end points
    // differ, an agent that exchanged them would produce a different entry.
    void AsyncSendToHalfRouteImpl(const StunEndPoint& l, const ConstBufferDescriptor& b, const StunEndPoint& r, const StunIoCompletion&) override { Record("AsyncSendToHalfRoute " + Text(l) + " " + std::to_string(b.size) + " " + Text(r)); }
    void CloseHalfRouteImpl(const StunEndPoint& l) override { Record("CloseHalfRoute " + Text(l)); }
    void AbortHalfRouteImpl(const StunEndPoint& l) override { Record("AbortHalfRoute " + Text(l)); }
    void AddApplicationDataRouteImpl(const StunTransportId& id) override { Record("AddApplicationDataRoute " + Text(id)); }
    void RemoveApplicationDataRouteImpl(const StunTransportId& id) override { Record("RemoveApplicationDataRoute " + Text(id)); }
    // The result is derived from the lock level so that it names its side: 1000 + 1 = 1001 from
    // the client engine, 1000 + 2 = 1002 from the server engine. The table expects 1001.
    std::size_t GetMaxMessageSizeImpl(const StunTransportId& id) override { Record("GetMaxMessageSize " + Text(id)); return 1000 + lockLevel; }
    void AsyncReceiveDatagramImpl(const StunTransportId& id, const MutableBufferDescriptor& b, const StunIoCompletion&) override { Record("AsyncReceiveDatagram " + Text(id) + " " + std::to_string(b.size)); }
    void AsyncSendDatagramImpl(const StunTransportId& id, const ConstBufferDescriptor& b, const StunIoCompletion&) override { Record("AsyncSendDatagram " + Text(id) + " " + std::to_string(b.size)); }
    void AsyncReadSomeImpl(const StunTransportId& id, const MutableBufferDescriptor& b, const StunIoCompletion&) override { Record("AsyncReadSome " + Text(id) + " " + std::to_string(b.size)); }
    void AsyncWriteSomeImpl(const StunTransportId& id, const ConstBufferDescriptor& b, const StunIoCompletion&) override { Record("AsyncWriteSome " + Text(id) + " " + std::to_string(b.size)); }
    void AsyncShutdownWriteImpl(const StunTransportId& id, const StunShutdownCompletion&) override { Record("AsyncShutdownWrite " + Text(id)); }
    void CloseImpl(const StunTransportId& id) override { Record("Close " + Text(id)); }
    void AbortImpl(const StunTransportId& id) override { Record("Abort " + Text(id)); }
};

// Adds the client's own operations to the common ones and keeps what they are given, so a test can
// play the client's part later by calling a stored handler or completion itself.
class RecordingClient : public RecordingEngine<IStunClient>
{
public:
    using RecordingEngine::RecordingEngine;

    void AddRequestMethod(StunMessageMethod m, std::uint32_t v) override { Record("AddRequestMethod " + Text(m, v)); }
    void AddIndicationMethod(StunMessageMethod m, std::uint32_t v) override { Record("AddIndicationMethod " + Text(m, v)); }
    void AddIndicationHandler(StunMessageMethod m, std::uint32_t v, const StunIndicationHandler& h) override
    {
        // Throws before anything is logged or stored, so a refused registration leaves no trace of
        // the client in the log.
        if (throwOnIndicationHandler)
            throw std::runtime_error("refused");
        Record("AddIndicationHandler " + Text(m, v));
        indicationHandler = h;
    }
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& f) override { Record("AddAttribute"); factories.push_back(f); }
    void Start() override { Record("Start"); }
    void Stop() override { Record("Stop"); }
    void SendRequest(const StunTransportId& id, const IStunMessagePtr& m, const StunRequestCompletion& c) override
    {
        Record("SendRequest " + Text(id));
        messages.push_back(m);
        // Kept, not called: the request stays open until the test invokes the completion. A second
        // SendRequest would overwrite the first one's completion.
        completion = c;
    }
    void RetransmitRequest(const IStunMessagePtr& m) override { Record("RetransmitRequest"); messages.push_back(m); }
    void SendIndication(const StunTransportId& id, const IStunMessagePtr& m) override { Record("SendIndication " + Text(id)); messages.push_back(m); }

    bool throwOnIndicationHandler = false;
    StunIndicationHandler indicationHandler;
    StunRequestCompletion completion;
    std::vector<IStunAttributeSerializerFactoryPtr> factories;
    // Filled by SendRequest, RetransmitRequest and SendIndication alike, in call order; one use of
    // each with the same message leaves three equal pointers.
    std::vector<IStunMessagePtr> messages;
};

// The server's counterpart: it stores the request, indication and failure handlers it is given,
// and the test calls them in place of arriving traffic.
class RecordingServer : public RecordingEngine<IStunServer>
{
public:
    using RecordingEngine::RecordingEngine;

    void AddRequestHandler(StunMessageMethod m, std::uint32_t v, const StunServerRequestHandler& h) override
    {
        Record("AddRequestHandler " + Text(m, v));
        requestHandler = h;
    }
    void AddIndicationHandler(StunMessageMethod m, std::uint32_t v, const StunServerIndicationHandler& h) override
    {
        Record("AddIndicationHandler " + Text(m, v));
        indicationHandler = h;
    }
    void AddIndicationMethod(StunMessageMethod m, std::uint32_t v) override { Record("AddIndicationMethod " + Text(m, v)); }
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& f) override { Record("AddAttribute"); factories.push_back(f); }
    void SetFailureHandler(const StunServerFailureHandler& h) override { Record("SetFailureHandler"); failureHandler = h; }
    void Start() override { Record("Start"); }
    void Stop() override { Record("Stop"); }
    // Drops the message, as the agent is expected to send indications through the client; if one
    // were sent here instead, the "server" entry would give it away.
    void SendIndication(const StunTransportId& id, const IStunMessagePtr&) override { Record("SendIndication " + Text(id)); }
    void SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response) override
    {
        Record("SendResponse");
        // Two entries per call, the request first and then its response, so exchanged arguments
        // show up as a reversed pair.
        messages.push_back(request);
        messages.push_back(response);
    }

    StunServerRequestHandler requestHandler;
    StunServerIndicationHandler indicationHandler;
    StunServerFailureHandler failureHandler;
    std::vector<IStunAttributeSerializerFactoryPtr> factories;
    std::vector<IStunMessagePtr> messages;
};

// These three are initialized in the order they are defined, which matters because Udp is built
// from the two end points above it.
const StunEndPoint Local(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.2")), 50000);
const StunEndPoint Remote(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("192.0.2.7")), 3478);
const StunTransportId Udp(Local, Remote);

class StunAgentForwardingTest : public ::testing::Test
{
protected:
    // The engines get different names, contexts and lock levels but the same log. The agent
    // receives the very objects the fixture keeps, so whatever it passes on can be read back
    // through client and server.
    StunAgentForwardingTest()
        : client(boost::make_shared<RecordingClient>("client", log, clientService, 1)),
          server(boost::make_shared<RecordingServer>("server", log, serverService, 2)),
          agent(boost::make_shared<StunAgent>(client, server))
    {
    }

    // Declared ahead of the engines because members are built in declaration order and destroyed
    // in reverse: the log and both contexts exist before the engines bind references to them and
    // are still there when the engines go.
    Log log;
    boost::asio::io_context clientService;
    boost::asio::io_context serverService;
    // Held by concrete type, not by interface, to give the tests access to the stored handlers,
    // messages and the throw switch.
    boost::shared_ptr<RecordingClient> client;
    boost::shared_ptr<RecordingServer> server;
    IStunAgentPtr agent;
};

// One row of the forwarding table. The call takes the interface, so it goes through the same entry
// points as any user of an agent, and expected is the complete log it must leave, not a part of
// it.
struct Case
{
    const char* name;
    std::function<void(IStunAgent&)> call;
    Log expected;
};

// Every operation with the engines it reaches, in the order it reaches them.
TEST_F(StunAgentForwardingTest, EachOperationReachesItsEnginesInOrder)
{
    // The contents don't matter, since the engines log sizes alone. The two descriptors report
    // different sizes, 16 and 9, so the logged number shows that the size came through unaltered.
    std::uint8_t bytes[16] = {};
    const MutableBufferDescriptor in(bytes, sizeof bytes);
    const ConstBufferDescriptor out(bytes, 9);
    // One request serves as the indication and the response too, because the engines never look at
    // a message's class.
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    const std::string local = Local.ToString();
    const std::string remote = Remote.ToString();
    const std::string udp = Udp.text;
    // Rows with a result check it inside the call, and the log is compared afterwards. Two-entry
    // rows fix an order: Start reaches the client first, Stop the server first. AddRequestHandler
    // turns into two different calls, a method registration on the client and the handler on the
    // server, both logged with "1 1" for Binding with value 1.
    const std::vector<Case> cases = {
        {"GetIoService", [&](IStunAgent& a) { EXPECT_EQ(&a.GetIoService(), &clientService); }, {"client GetIoService"}},
        {"GetLockLevel", [](IStunAgent& a) { EXPECT_EQ(a.GetLockLevel(), 1); }, {"client GetLockLevel"}},
        {"GetTransportProtocolFactory",
         [&](IStunAgent& a) { EXPECT_EQ(a.GetTransportProtocolFactory(), client->factory); },
         {"client GetTransportProtocolFactory"}},
        {"AddHalfRoute", [](IStunAgent& a) { a.AddHalfRoute(Local, {true, true}); }, {"client AddHalfRoute " + local + " create fingerprint"}},
        {"AddFullRoute", [](IStunAgent& a) { a.AddFullRoute(Udp, {false, true}); }, {"client AddFullRoute " + udp + " fingerprint"}},
        {"RemoveHalfRoute", [](IStunAgent& a) { a.RemoveHalfRoute(Local); }, {"client RemoveHalfRoute " + local}},
        {"RemoveFullRoute", [](IStunAgent& a) { a.RemoveFullRoute(Udp); }, {"client RemoveFullRoute " + udp}},
        {"ReclaimHalfRoute", [](IStunAgent& a) { a.ReclaimHalfRoute(Local, {}); }, {"client ReclaimHalfRoute " + local}},
        {"ReclaimFullRoute", [](IStunAgent& a) { a.ReclaimFullRoute(Udp, {}); }, {"client ReclaimFullRoute " + udp}},
        {"AddUdpTransport", [](IStunAgent& a) { a.AddUdpTransport({}); }, {"client AddUdpTransport"}},
        {"AddTcpTransport", [](IStunAgent& a) { a.AddTcpTransport({}); }, {"client AddTcpTransport"}},
        {"AddHalfRouteApplicationData", [](IStunAgent& a) { a.AddHalfRouteApplicationData(Local); },
         {"client AddHalfRouteApplicationData " + local}},
        {"RemoveHalfRouteApplicationData", [](IStunAgent& a) { a.RemoveHalfRouteApplicationData(Local); },
         {"client RemoveHalfRouteApplicationData " + local}},
        {"AsyncReceiveFromHalfRoute", [&](IStunAgent& a) { a.AsyncReceiveFromHalfRoute(Local, in, {}); },
         {"client AsyncReceiveFromHalfRoute " + local + " 16"}},
        {"AsyncSendToHalfRoute", [&](IStunAgent& a) { a.AsyncSendToHalfRoute(Local, out, Remote, {}); },
         {"client AsyncSendToHalfRoute " + local + " 9 " + remote}},
        {"CloseHalfRoute", [](IStunAgent& a) { a.CloseHalfRoute(Local); }, {"client CloseHalfRoute " + local}},
        {"AbortHalfRoute", [](IStunAgent& a) { a.AbortHalfRoute(Local); }, {"client AbortHalfRoute " + local}},
        {"AddApplicationDataRoute", [](IStunAgent& a) { a.AddApplicationDataRoute(Udp); },
         {"client AddApplicationDataRoute " + udp}},
        {"RemoveApplicationDataRoute", [](IStunAgent& a) { a.RemoveApplicationDataRoute(Udp); },
         {"client RemoveApplicationDataRoute " + udp}},
        {"GetMaxMessageSize", [](IStunAgent& a) { EXPECT_EQ(a.GetMaxMessageSize(Udp), 1001u); },
         {"client GetMaxMessageSize " + udp}},
        {"AsyncReceiveDatagram", [&](IStunAgent& a) { a.AsyncReceiveDatagram(Udp, in, {}); },
         {"client AsyncReceiveDatagram " + udp + " 16"}},
        {"AsyncSendDatagram", [&](IStunAgent& a) { a.AsyncSendDatagram(Udp, out, {}); },
         {"client AsyncSendDatagram " + udp + " 9"}},
        {"AsyncReadSome", [&](IStunAgent& a) { a.AsyncReadSome(Udp, in, {}); }, {"client AsyncReadSome " + udp + " 16"}},
        {"AsyncWriteSome", [&](IStunAgent& a) { a.AsyncWriteSome(Udp, out, {}); }, {"client AsyncWriteSome " + udp + " 9"}},
        {"AsyncShutdownWrite", [](IStunAgent& a) { a.AsyncShutdownWrite(Udp, {}); }, {"client AsyncShutdownWrite " + udp}},
        {"Close", [](IStunAgent& a) { a.Close(Udp); }, {"client Close " + udp}},
        {"Abort", [](IStunAgent& a) { a.Abort(Udp); }, {"client Abort " + udp}},
        {"AddRequestMethod", [](IStunAgent& a) { a.AddRequestMethod(StunMessageMethod::Allocate, 2); },
         {"client AddRequestMethod 3 2"}},
        {"AddIndicationMethod", [](IStunAgent& a) { a.AddIndicationMethod(StunMessageMethod::Send, 0); },
         {"client AddIndicationMethod 6 0", "server AddIndicationMethod 6 0"}},
        {"AddIndicationHandler", [](IStunAgent& a) { a.AddIndicationHandler(StunMessageMethod::Binding, 0, {}); },
         {"client AddIndicationHandler 1 0", "server AddIndicationHandler 1 0"}},
        {"AddAttribute", [](IStunAgent& a) { a.AddAttribute({}); }, {"client AddAttribute", "server AddAttribute"}},
        {"Start", [](IStunAgent& a) { a.Start(); }, {"client Start", "server Start"}},
        {"Stop", [](IStunAgent& a) { a.Stop(); }, {"server Stop", "client Stop"}},
        {"SendRequest", [&](IStunAgent& a) { a.SendRequest(Udp, message, {}); }, {"client SendRequest " + udp}},
        {"RetransmitRequest", [&](IStunAgent& a) { a.RetransmitRequest(message); }, {"client RetransmitRequest"}},
        {"SendIndication", [&](IStunAgent& a) { a.SendIndication(Udp, message); }, {"client SendIndication " + udp}},
        {"AddRequestHandler", [](IStunAgent& a) { a.AddRequestHandler(StunMessageMethod::Binding, 1, {}); },
         {"client AddRequestMethod 1 1", "server AddRequestHandler 1 1"}},
        {"SetFailureHandler", [](IStunAgent& a) { a.SetFailureHandler({}); }, {"server SetFailureHandler"}},
        {"SendResponse", [&](IStunAgent& a) { a.SendResponse(message, message); }, {"server SendResponse"}},
    };
    // All rows share one agent, and Stop comes before the sending rows, so the agent is expected
    // to go on forwarding after it was stopped. EXPECT rather than ASSERT lets the remaining rows
    // run after a mismatch, with the row's name in the message.
    for (const Case& c : cases)
    {
        // Leaves just this row's calls in the log; otherwise entries of earlier rows would count
        // against it.
        log.clear();
        c.call(*agent);
        EXPECT_EQ(log, c.expected) << c.name;
    }
}

// The objects handed to the agent are the ones the engines get, not copies or
// wrappers: a handler, a factory, a completion and the messages.
TEST_F(StunAgentForwardingTest, HandlersFactoriesAndMessagesPassUnchanged)
{
    // The handler captures this counter by reference, so however often the function object is
    // copied, each invocation adds to the same number. The comparison adds 1 when the id matches
    // and 0 when it doesn't.
    int indications = 0;
    agent->AddIndicationHandler(StunMessageMethod::Binding, 0,
                                [&](const StunTransportId& id, const IStunMessagePtr&) { indications += id == Udp; });
    // Each engine's stored handler is called once, giving 1 + 1 = 2; had one side received an
    // empty or different handler, the sum could not be reached. The null message is harmless
    // because the handler ignores it.
    client->indicationHandler(Udp, IStunMessagePtr());
    server->indicationHandler(Udp, IStunMessagePtr());
    EXPECT_EQ(indications, 2);

    const IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    // Takes over the request's transaction id, which is how STUN pairs a response with its
    // request.
    const IStunMessagePtr answer = CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding,
                                                     request->GetTransactionId());
    agent->AddRequestHandler(StunMessageMethod::Binding, 1,
                             [&](const StunTransportId&, const IStunMessagePtr&) { return answer; });
    // Calls what the server stored as if a request had come in; getting the same pointer back
    // shows that the test's own handler ran.
    EXPECT_EQ(server->requestHandler(Udp, request), answer);

    std::vector<StunFailureCode> failures;
    agent->SetFailureHandler([&](const StunEndPoint&, const boost::optional<StunEndPoint>& r, StunFailureCode code) {
        // The test for presence comes first, so an absent remote end fails the expectation instead
        // of being dereferenced.
        EXPECT_TRUE(r && *r == Remote);
        failures.push_back(code);
    });
    server->failureHandler(Local, Remote, StunFailureCode::TimedOut);
    // A vector of exactly one code shows that the handler ran once and that the code arrived
    // unchanged.
    EXPECT_EQ(failures, std::vector<StunFailureCode>{StunFailureCode::TimedOut});

    const IStunAttributeSerializerFactoryPtr factory =
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerSoftware>>();
    agent->AddAttribute(factory);
    // Comparing with a one-element vector checks two things at once: the same factory object
    // arrived, and it was added a single time on each side.
    EXPECT_EQ(client->factories, std::vector<IStunAttributeSerializerFactoryPtr>{factory});
    EXPECT_EQ(server->factories, std::vector<IStunAttributeSerializerFactoryPtr>{factory});

    int completions = 0;
    agent->SendRequest(Udp, request, [&](const StunRequestResult&) { ++completions; });
    // Invoked by hand, since the engine never completes a request. The count of 1 also rules out
    // that SendRequest already called the completion, which would have made it 2.
    client->completion(StunRequestResult(Udp, request, StunFailureCode::TimedOut));
    EXPECT_EQ(completions, 1);
    agent->RetransmitRequest(request);
    agent->SendIndication(Udp, request);
    // The first entry comes from SendRequest above, the other two from the retransmission and the
    // indication.
    EXPECT_EQ(client->messages, (std::vector<IStunMessagePtr>{request, request, request}));
    agent->SendResponse(request, answer);
    EXPECT_EQ(server->messages, (std::vector<IStunMessagePtr>{request, answer}));
}

TEST_F(StunAgentForwardingTest, ServerIsNotCalledWhenTheClientThrows)
{
    // Set after the agent was built, so the refusal hits the registration below and not the
    // construction.
    client->throwOnIndicationHandler = true;
    EXPECT_THROW(agent->AddIndicationHandler(StunMessageMethod::Binding, 0, {}), std::runtime_error);
    // The client logs nothing when it refuses, so any entry here would have to come from the
    // server. An agent that called the server first, or carried on after the exception, would fail
    // this.
    EXPECT_TRUE(log.empty());
}

// The destructor lets the server go before the client.
TEST(StunAgent, DestructorReleasesServerThenClient)
{
    // Both logs and the context come before the engines, whose deleters and members refer to them
    // until the agent is gone.
    Log log;
    Log released;
    boost::asio::io_context service;
    // Built with a custom deleter, which make_shared doesn't accept. It runs when the last
    // reference is dropped, so the entry in released marks the moment of destruction, not that of
    // some earlier reset.
    boost::shared_ptr<RecordingClient> client(new RecordingClient("client", log, service, 1),
                                              [&released](RecordingClient* c) {
                                                  released.push_back("client");
                                                  delete c;
                                              });
    boost::shared_ptr<RecordingServer> server(new RecordingServer("server", log, service, 2),
                                              [&released](RecordingServer* s) {
                                                  released.push_back("server");
                                                  delete s;
                                              });
    IStunAgentPtr agent = boost::make_shared<StunAgent>(client, server);
    client.reset();
    server.reset();
    // The test's own references are gone at this point, so an empty list proves that the agent
    // shares ownership of both engines and now holds the last references.
    EXPECT_TRUE(released.empty());
    agent.reset();
    EXPECT_EQ(released, (Log{"server", "client"}));
    // Neither engine logged a call over the agent's whole life, so construction asks nothing of
    // them and destruction doesn't call Stop; stopping is left to whoever owns the agent.
    EXPECT_TRUE(log.empty());
}

} // namespace
