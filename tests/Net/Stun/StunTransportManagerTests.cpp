#include "Net/Stun/StunTransportManager.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeStunStreamTransport.h"
#include "FakeStunTransportManager.h"
#include "StunUdpRouterFixture.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacketRouterDestination.h"
#include "Support/ProcessLogCapture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

const StunEndPoint TcpLocal(StunProtocolType::Tcp, StunAddress(boost::asio::ip::make_address("10.0.0.1")), 5000);
const StunEndPoint TcpRemote(StunProtocolType::Tcp, StunAddress(boost::asio::ip::make_address("192.0.2.1")), 3478);
const StunTransportId TcpId(TcpLocal, TcpRemote);

// Makes the UDP transports the manager asks for on the local endpoint (or fails, when
// told to), and keeps each TCP connect for the test to complete.
class TestFactory : public FakeStunTransportProtocolFactory
{
public:
    explicit TestFactory(boost::asio::io_context& service) : FakeStunTransportProtocolFactory(service), m_service(service) {}

    IStunTransportProtocolPtr CreateUdpTransport(const StunEndPoint& local, boost::system::error_code& error) override
    {
        ++udpCreations;
        if (failUdp)
        {
            error = boost::system::error_code(EADDRINUSE, boost::system::system_category());
            return IStunTransportProtocolPtr();
        }
        created = boost::make_shared<FakeStunTransportProtocol>(m_service, local);
        return created;
    }
    void AsyncCreateTcpTransport(const StunEndPoint& local, const StunEndPoint& remote,
                                 const StunTransportConnectCompletion& completion) override
    {
        EXPECT_EQ(local, TcpLocal);
        EXPECT_EQ(remote, TcpRemote);
        connects.push_back(completion);
    }

    bool failUdp = false;
    int udpCreations = 0;
    boost::shared_ptr<FakeStunTransportProtocol> created;
    std::vector<StunTransportConnectCompletion> connects;

private:
    boost::asio::io_context& m_service;
};

struct SendResult
{
    bool done = false;
    int scope = -1;
    int code = 0;
    std::size_t bytes = 0;
};

class StunTransportManagerTest : public testing::Test
{
protected:
    StunTransportManagerTest()
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }
    ~StunTransportManagerTest() override
    {
        manager.reset();
        Tavrin::Testing::DrainService(service);
    }

    StunPacketRouterDestinationPtr Destination(const std::string& name)
    {
        const boost::shared_ptr<EventProtocol>& protocol = name == "A" ? a : name == "B" ? b : c;
        return boost::make_shared<StunPacketRouterDestination>(protocol, factory);
    }

    // One step of a sequence:
    //   +A / -A        A adds or removes its half route on RouterLocal
    //   +A>S / -A>S    the same for its full route to peer S (or R)
    //   +A# / -A#      A's TCP full route (createTransport)
    //   T              a UDP transport for RouterLocal arrives
    //   D / d          application data for any remote on RouterLocal, added or removed
    //   R              the half route's transport is reclaimed
    //   !A             StopDestination for A's protocol layer
    //   ?S             a Binding request arrives from S
    void Step(const std::string& step)
    {
        const char op = step[0];
        if (op == '+' || op == '-')
        {
            const StunPacketRouterDestinationPtr destination = destinations[step.substr(1, 1)];
            const std::string rest = step.substr(2);
            if (rest == "#")
                return op == '+' ? manager->AddFullRoute(TcpId, destination, {true, false})
                                 : manager->RemoveFullRoute(TcpId, destination);
            if (rest.empty())
                return op == '+' ? manager->AddHalfRoute(RouterLocal, destination, {})
                                 : manager->RemoveHalfRoute(RouterLocal, destination);
            const StunTransportId id(RouterLocal, *KeyNamed(rest.substr(1)));
            return op == '+' ? manager->AddFullRoute(id, destination, {}) : manager->RemoveFullRoute(id, destination);
        }
        if (op == 'T')
        {
            transport = boost::make_shared<FakeStunTransportProtocol>(service, RouterLocal);
            return manager->AddUdpTransport(transport);
        }
        if (op == 'D')
            return manager->AddHalfRouteApplicationData(RouterLocal);
        if (op == 'd')
            return manager->RemoveHalfRouteApplicationData(RouterLocal);
        if (op == 'R')
            return manager->ReclaimHalfRoute(RouterLocal, [this](const boost::system::error_code& error) {
                events.push_back("reclaimed " + std::to_string(error.value()));
            });
        if (op == '!')
            return manager->StopDestination(step[1] == 'A' ? IStunProtocolPtr(a) : IStunProtocolPtr(b));
        if (op == '?')
        {
            transport->CompleteReceive(StunBytes(), *KeyNamed(step.substr(1)));
            return Tavrin::Testing::DrainService(service);
        }
        FAIL() << "unknown step " << step;
    }

    void Run(const std::string& steps)
    {
        std::istringstream in(steps);
        for (std::string step; in >> step;)
            Step(step);
        Tavrin::Testing::DrainService(service);
    }

    // What stays registered, as "half full:S udp transport data" flags (0 or 1).
    std::string State()
    {
        const StunTransportId toS(RouterLocal, PeerS);
        std::ostringstream out;
        out << "half=" << manager->HasHalfRoute(RouterLocal) << " full:S=" << manager->HasFullRoute(toS)
            << " udp=" << manager->HasUdpRoute(RouterLocal) << " transport=" << manager->HasUdpTransport(RouterLocal)
            << " data=" << manager->HasHalfRouteApplicationData(RouterLocal);
        return out.str();
    }

    // The registration events logged by this test ("Added", "Removed", ...), from the
    // line numbered from on.
    static std::vector<std::string> Logged(std::size_t from = 0)
    {
        std::vector<std::string> words;
        const std::vector<std::string> lines = Tavrin::Testing::ProcessLogCapture::Instance().Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
        {
            const std::string& line = lines[i];
            for (const char* word : {"Added", "Removed", "Reclaimed", "Stopped"})
                if (boost::starts_with(line, "D ") && boost::ends_with(line, std::string("] ") + word) &&
                    line.find("[StunTransportRaw") != std::string::npos)
                    words.push_back(word);
        }
        return words;
    }

    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    StunTransportSendCompletion Recorder(SendResult& result)
    {
        return [&result](const StunTransportErrorPtr& error, std::size_t bytes) {
            result.done = true;
            result.bytes = bytes;
            if (error)
            {
                result.scope = static_cast<int>(error->scope);
                result.code = static_cast<int>(error->code);
            }
        };
    }

    boost::asio::io_context service;
    StunTransportManagerPtr manager = StunTransportManager::Create(service);
    boost::shared_ptr<TestFactory> factory = boost::make_shared<TestFactory>(service);
    std::vector<std::string> events;
    boost::shared_ptr<EventProtocol> a = boost::make_shared<EventProtocol>(events, "A");
    boost::shared_ptr<EventProtocol> b = boost::make_shared<EventProtocol>(events, "B");
    boost::shared_ptr<EventProtocol> c = boost::make_shared<EventProtocol>(events, "C");
    std::map<std::string, StunPacketRouterDestinationPtr> destinations{
        {"A", Destination("A")}, {"B", Destination("B")}};
    boost::shared_ptr<FakeStunTransportProtocol> transport;
    const std::string binding = StunBytes();
};

struct SequenceCase
{
    const char* name;
    const char* steps;
    std::vector<std::string> events;
    std::vector<std::string> logged;
    const char* state;
};

// What stays registered after add, remove and reclaim sequences, who hears a packet,
// and when the registration events are logged.
TEST_F(StunTransportManagerTest, RouteSequences)
{
    const std::string size = std::to_string(binding.size());
    const std::vector<SequenceCase> cases = {
        {"a route before its transport", "+A T ?S", {"A Receive S " + size}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"one layer twice, one removal", "+A +A T -A ?S", {"A Receive S " + size}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"one layer twice, two removals", "+A +A T -A -A", {}, {"Added", "Removed"},
         "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"two layers on one key both hear", "+A +B T ?S", {"A Receive S " + size, "B Receive S " + size}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"the first layer leaves, the second keeps hearing", "+A +B T -A ?S", {"B Receive S " + size}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"a removal by a layer without a use changes nothing", "+A T -B ?S", {"A Receive S " + size}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"half and full route: the half goes, the full stays", "+A +A>S T -A ?S", {"A Receive S " + size},
         {"Added"}, "half=0 full:S=1 udp=1 transport=1 data=0"},
        {"half and full route: both go", "+A +A>S T -A -A>S", {}, {"Added", "Removed"},
         "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"the full route of one remote does not hear another", "+A>S T ?R", {}, {"Added"},
         "half=0 full:S=1 udp=1 transport=1 data=0"},
        {"no transport, no Removed", "+A -A", {}, {}, "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"application-data keys go with the last route", "+A D T -A", {}, {"Added", "Removed"},
         "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"application data stays with a route", "+A D T", {}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=1"},
        {"application data of two users, one leaves", "+A D T D d", {}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=1"},
        {"application data of two users, both leave", "+A D D T d d", {}, {"Added"},
         "half=1 full:S=0 udp=1 transport=1 data=0"},
        {"reclaim with a router", "+A +B T R", {"reclaimed 0"}, {"Added", "Reclaimed"},
         "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"reclaim without a router", "+A R", {"reclaimed 6"}, {}, "half=0 full:S=0 udp=0 transport=0 data=0"},
        {"stop aborts once for two routes of the layer", "+A +A>S +B>R T !A", {}, {"Added", "Stopped"},
         "half=1 full:S=1 udp=1 transport=1 data=0"},
        {"stop of a layer without a route", "+A T !B", {}, {"Added"}, "half=1 full:S=0 udp=1 transport=1 data=0"},
    };
    for (const SequenceCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        manager = StunTransportManager::Create(service);
        transport.reset();
        events.clear();
        const std::size_t mark = Tavrin::Testing::ProcessLogCapture::Instance().Lines().size();
        Run(test.steps);
        EXPECT_EQ(TakeEvents(), test.events);
        EXPECT_EQ(Logged(mark), test.logged);
        EXPECT_EQ(State(), test.state);
    }
}

// StopDestination aborts the transport and leaves records and routes in place.
TEST_F(StunTransportManagerTest, StopAbortsTransportsAndKeepsTheRoutes)
{
    Run("+A +A>S +B>R T !A");
    EXPECT_EQ(transport->aborts, 1);
    Run("!B");
    EXPECT_EQ(transport->aborts, 2);
    destinations.erase("A");
    a.reset();
    a = boost::make_shared<EventProtocol>(events, "A");
    Run("!A");
    EXPECT_EQ(transport->aborts, 2);
}

// A user that left took the route from every other user of its key: a second use of
// the same layer (a replaced TURN allocation on its route) or of another layer lost
// its transport with the first removal. Each use is counted now.
TEST_F(StunTransportManagerTest, RegressionFirstUserToLeaveTakesTheRoute)
{
    Run("+A +A T -A");
    EXPECT_TRUE(manager->HasHalfRoute(RouterLocal));
    EXPECT_TRUE(manager->HasUdpTransport(RouterLocal));

    Run("+A# +A# -A#");
    EXPECT_TRUE(manager->HasTcpRoute(TcpId));
    Run("-A#");
    EXPECT_FALSE(manager->HasTcpRoute(TcpId));
}

// Two stacks on one socket (a plain STUN client and the TURN client): the second to
// register never heard a packet of the key. Every live layer of the key hears it now,
// and a layer that is gone is skipped.
TEST_F(StunTransportManagerTest, RegressionSecondStackOnOneKeyNeverHearsItsAnswers)
{
    Run("+A +B T ?S");
    const std::string size = std::to_string(binding.size());
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"A Receive S " + size, "B Receive S " + size}));
    // The stack goes: its engine's destination with its protocol layer.
    destinations.erase("A");
    a.reset();
    Run("?S");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"B Receive S " + size}));
}

// Fault pinned down: application data was not counted, so of two users of one key (a
// TURN allocation and the one that replaced it on its route) the first to leave took
// the key from the other, whose reads then failed with NoTransport. Each use counts
// now. The read parked on the key when a use goes ends with operation-aborted, for it
// may be the leaving user's: the user that stays reads again and gets the next
// datagram. The same for a TCP connection's application data.
TEST_F(StunTransportManagerTest, RegressionFirstApplicationDataUserToLeaveTakesTheKey)
{
    const StunTransportId id(RouterLocal, PeerS);
    Run("+A>S T");
    manager->AddApplicationDataRoute(id);
    manager->AddApplicationDataRoute(id);
    std::vector<std::string> reads;
    char buffer[16];
    const auto read = [&] {
        manager->AsyncReceiveDatagram(id, Tavrin::Utility::MutableBufferDescriptor(buffer, sizeof buffer),
                                      [&](const boost::system::error_code& error, std::size_t bytes) {
                                          reads.push_back(error ? error.message() : std::string(buffer, bytes));
                                      });
    };
    read();
    manager->RemoveApplicationDataRoute(id);
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(reads, std::vector<std::string>{boost::system::error_code(boost::asio::error::operation_aborted).message()});
    EXPECT_TRUE(manager->HasApplicationDataRoute(id));
    read();
    transport->CompleteReceive("datagram", PeerS);
    Tavrin::Testing::DrainService(service);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1], "datagram");
    manager->RemoveApplicationDataRoute(id);
    EXPECT_FALSE(manager->HasApplicationDataRoute(id));
    read();
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(reads.back(), make_error_code(StunFailureCode::NoTransport).message());

    manager->AddFullRoute(TcpId, destinations["A"], {});
    const auto stream = boost::make_shared<FakeStunStreamTransport>(service);
    manager->AddTcpTransport(stream);
    manager->AddApplicationDataRoute(TcpId);
    manager->AddApplicationDataRoute(TcpId);
    manager->RemoveApplicationDataRoute(TcpId);
    EXPECT_TRUE(manager->HasApplicationDataRoute(TcpId));
    manager->RemoveApplicationDataRoute(TcpId);
    EXPECT_FALSE(manager->HasApplicationDataRoute(TcpId));
}

// A send on a half route with createTransport binds the transport on demand, applies
// the record's routes and keys to it and goes out on it.
TEST_F(StunTransportManagerTest, SendMakesTheUdpTransportOnDemand)
{
    manager->AddHalfRoute(RouterLocal, destinations["A"], {true, false});
    manager->AddHalfRouteApplicationData(RouterLocal);
    SendResult result;
    const StunTransportId id(RouterLocal, PeerS);
    manager->AsyncSendStunMessage(id, Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                  Recorder(result));
    ASSERT_TRUE(factory->created);
    EXPECT_EQ(factory->udpCreations, 1);
    EXPECT_TRUE(manager->HasUdpTransport(RouterLocal));
    EXPECT_EQ(Logged(), std::vector<std::string>{"Added"});
    ASSERT_EQ(factory->created->sends.size(), 1u);
    EXPECT_EQ(factory->created->sends[0].bytes, binding);
    EXPECT_EQ(factory->created->sends[0].remote, PeerS);
    factory->created->CompleteSend();
    Tavrin::Testing::DrainService(service);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.scope, -1);
    EXPECT_EQ(result.bytes, binding.size());
    // The any-remote application data reached the new router.
    EXPECT_TRUE(factory->created->Receiving());
}

// A factory that fails: logged at Error, NoTransport (scope 1) with 0 bytes, nothing
// kept; the next send tries again.
TEST_F(StunTransportManagerTest, FailedUdpCreationIsLoggedAndTriedAgain)
{
    factory->failUdp = true;
    manager->AddHalfRoute(RouterLocal, destinations["A"], {true, false});
    const StunTransportId id(RouterLocal, PeerS);
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        SendResult result;
        manager->AsyncSendStunMessage(id, Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                      Recorder(result));
        EXPECT_FALSE(result.done);
        Tavrin::Testing::DrainService(service);
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.scope, 1);
        EXPECT_EQ(result.code, 6);
        EXPECT_EQ(result.bytes, 0u);
        EXPECT_EQ(factory->udpCreations, attempt);
        EXPECT_FALSE(manager->HasUdpTransport(RouterLocal));
    }
    std::size_t failures = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        if (boost::starts_with(line, "E " + id.text + " Transport creation failed:"))
            ++failures;
    EXPECT_EQ(failures, 2u);
}

// Without a router or without createTransport a send completes with NoTransport,
// posted, and creates nothing: scope 1 for UDP, scope 2 for TCP.
TEST_F(StunTransportManagerTest, SendWithoutRouterIsNoTransport)
{
    struct Case
    {
        const char* name;
        StunTransportId id;
        int scope;
    };
    manager->AddHalfRoute(RouterLocal, destinations["A"], {});
    const StunEndPoint other = UdpPeer("10.0.0.9", 5000);
    const std::vector<Case> cases = {
        {"UDP route without createTransport", StunTransportId(RouterLocal, PeerS), 1},
        {"UDP endpoint without record", StunTransportId(other, PeerS), 1},
        {"TCP id without record", TcpId, 2},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        SendResult result;
        manager->AsyncSendStunMessage(test.id, Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                      Recorder(result));
        EXPECT_FALSE(result.done);
        Tavrin::Testing::DrainService(service);
        EXPECT_EQ(result.scope, test.scope);
        EXPECT_EQ(result.code, 6);
    }
    EXPECT_EQ(factory->udpCreations, 0);
    EXPECT_TRUE(factory->connects.empty());
    EXPECT_TRUE(Logged().empty());
}

// Two sends before the connection of a TCP route completed started two connections,
// the second replacing the first with what was queued on it. One attempt now: both
// wait and go out on it in call order.
TEST_F(StunTransportManagerTest, RegressionTwoConnectionsForOneTcpRoute)
{
    manager->AddFullRoute(TcpId, destinations["A"], {true, false});
    const std::string second = StunBytes(true);
    SendResult first, next;
    manager->AsyncSendStunMessage(TcpId, Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                  Recorder(first));
    manager->AsyncSendStunMessage(TcpId, Tavrin::Utility::ConstBufferDescriptor(second.data(), second.size()),
                                  Recorder(next));
    ASSERT_EQ(factory->connects.size(), 1u);
    const auto stream = boost::make_shared<FakeStunStreamTransport>(service);
    factory->connects[0](boost::system::error_code(), stream);
    EXPECT_TRUE(manager->HasTcpTransport(TcpId));
    ASSERT_EQ(stream->sends.size(), 1u);
    EXPECT_EQ(stream->sends[0].bytes, binding);
    stream->CompleteSend();
    Tavrin::Testing::DrainService(service);
    ASSERT_EQ(stream->sends.size(), 1u);
    EXPECT_EQ(stream->sends[0].bytes, second);
    stream->CompleteSend();
    Tavrin::Testing::DrainService(service);
    EXPECT_TRUE(first.done && next.done);
    EXPECT_EQ(first.scope, -1);
    EXPECT_EQ(next.scope, -1);
    EXPECT_EQ(Logged(), std::vector<std::string>{"Added"});
}

// A connection that fails, or a route removed while it is under way, completes every
// waiting send with NoTransport (scope 2); the next send tries again.
TEST_F(StunTransportManagerTest, FailedTcpConnectionCompletesEveryWaitingSend)
{
    manager->AddFullRoute(TcpId, destinations["A"], {true, false});
    SendResult first, next;
    const Tavrin::Utility::ConstBufferDescriptor bytes(binding.data(), binding.size());
    manager->AsyncSendStunMessage(TcpId, bytes, Recorder(first));
    manager->AsyncSendStunMessage(TcpId, bytes, Recorder(next));
    ASSERT_EQ(factory->connects.size(), 1u);
    factory->connects[0](boost::system::error_code(ECONNREFUSED, boost::system::system_category()),
                         IStunTransportProtocolPtr());
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(first.scope, 2);
    EXPECT_EQ(next.scope, 2);
    EXPECT_EQ(first.code, 6);
    EXPECT_FALSE(manager->HasTcpTransport(TcpId));

    SendResult removed;
    manager->AsyncSendStunMessage(TcpId, bytes, Recorder(removed));
    ASSERT_EQ(factory->connects.size(), 2u);
    manager->RemoveFullRoute(TcpId, destinations["A"]);
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(removed.scope, 2);
    factory->connects[1](boost::system::error_code(), boost::make_shared<FakeStunStreamTransport>(service));
    EXPECT_FALSE(manager->HasTcpRoute(TcpId));
}

// The application-data operations without a router post NoTransport; the maximum
// message size is 1 without a UDP router and the transport's with one.
TEST_F(StunTransportManagerTest, ApplicationDataWithoutRouter)
{
    const StunTransportId id(RouterLocal, PeerS);
    std::vector<int> errors;
    const StunIoCompletion record = [&](const boost::system::error_code& error, std::size_t bytes) {
        EXPECT_EQ(bytes, 0u);
        errors.push_back(error.value());
    };
    char buffer[16];
    const Tavrin::Utility::MutableBufferDescriptor in(buffer, sizeof buffer);
    const Tavrin::Utility::ConstBufferDescriptor out(buffer, sizeof buffer);
    manager->AddHalfRoute(RouterLocal, destinations["A"], {});
    manager->AsyncReceiveDatagram(id, in, record);
    manager->AsyncSendDatagram(id, out, record);
    manager->AsyncSendToHalfRoute(RouterLocal, out, PeerS, record);
    manager->AsyncReadSome(TcpId, in, record);
    manager->AsyncWriteSome(TcpId, out, record);
    manager->AsyncReceiveFromHalfRoute(RouterLocal, in,
                                       [&](const boost::system::error_code& error, std::size_t, const StunEndPoint&) {
                                           errors.push_back(error.value());
                                       });
    manager->AsyncShutdownWrite(TcpId, [&](const boost::system::error_code& error) { errors.push_back(error.value()); });
    manager->Close(id);
    manager->Abort(TcpId);
    EXPECT_TRUE(errors.empty());
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(errors, std::vector<int>(7, 6));
    EXPECT_EQ(manager->GetMaxMessageSize(id), 1u);
    Run("T");
    EXPECT_EQ(manager->GetMaxMessageSize(id), 65507u);
    EXPECT_EQ(manager->GetMaxMessageSize(TcpId), 1u);
}

// A TCP transport from outside gets the record's dispatcher and its application-data
// flag, and a later route of another layer hears it too.
TEST_F(StunTransportManagerTest, TcpTransportFromOutside)
{
    manager->AddFullRoute(TcpId, destinations["A"], {});
    manager->AddApplicationDataRoute(TcpId);
    EXPECT_TRUE(manager->HasTcpRoute(TcpId));
    EXPECT_FALSE(manager->HasTcpTransport(TcpId));
    EXPECT_TRUE(manager->HasApplicationDataRoute(TcpId));
    const auto stream = boost::make_shared<FakeStunStreamTransport>(service);
    manager->AddTcpTransport(stream);
    EXPECT_TRUE(manager->HasTcpTransport(TcpId));
    manager->AddFullRoute(TcpId, destinations["B"], {});
    stream->CompleteReceive(StunPacketType::Stun, binding);
    Tavrin::Testing::DrainService(service);
    const std::string size = std::to_string(binding.size());
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"A Receive 192.0.2.1:3478 " + size, "B Receive 192.0.2.1:3478 " + size}));
    std::vector<int> reclaimed;
    manager->ReclaimFullRoute(TcpId, [&](const boost::system::error_code& error) { reclaimed.push_back(error.value()); });
    EXPECT_FALSE(manager->HasTcpRoute(TcpId));
    Tavrin::Testing::DrainService(service);
    EXPECT_EQ(reclaimed, std::vector<int>{0});
}

} // namespace
