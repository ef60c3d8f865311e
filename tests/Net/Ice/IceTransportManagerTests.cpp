// The ICE transport manager's records and routes over a STUN client that records
// every route it is asked to add or remove. Each case is a script over the manager;
// its log holds the client's route calls and the case's own observations, in order.

#include "Net/Ice/IceTransportManager.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/RecordingStunClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunEndPoint;
using Stun::StunProtocolType;
using Stun::StunTransportId;

namespace {

// Plays a table of scripts, each against a fresh transport manager, and compares the log with the
// expected lines. The recording client and the script write to one vector, so the order of route
// calls and observations is checked along with their text. A UDP record goes by its local endpoint
// and holds a half route; a TCP record goes by both ends and holds a full route. A route leaves
// the client when the last pointer to it is dropped, so a script that keeps one delays the
// removal.
StunEndPoint Udp(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, Address(address), port);
}

StunEndPoint Tcp(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Tcp, Address(address), port);
}

// The TCP type follows the endpoint's protocol: Active for TCP, none for UDP. One type is used in
// both type places, and by default the candidate has no manager that could map its pairs to other
// connections.
IIceLocalCandidatePtr Candidate(std::int32_t stream, std::int32_t component, const StunEndPoint& at,
                                IceCandidateType preferenceType = IceCandidateType::Host,
                                const IIceCandidateManagerPtr& manager = IIceCandidateManagerPtr())
{
    const boost::optional<IceTcpType> tcpType =
        at.GetProtocol() == StunProtocolType::Tcp ? boost::optional<IceTcpType>(IceTcpType::Active) : boost::none;
    return boost::make_shared<IceLocalCandidate>(stream, component, "F", at.GetProtocol(), preferenceType,
                                                 preferenceType, tcpType, 100, at.GetAddress(), at.GetPort(),
                                                 manager);
}

// Stream and component are fixed at 1, even where the local candidate it is paired with belongs to
// component 2, as in the case with selected pairs.
IIceCandidatePtr Remote(const StunEndPoint& at)
{
    return boost::make_shared<IceCandidate>(1, 1, "R", at.GetProtocol(), IceCandidateType::Host,
                                            boost::none, 100, at.GetAddress(), at.GetPort(), at.GetAddress(),
                                            at.GetPort());
}

// References to what the test made for one case; nothing here owns them, so a script must not keep
// them after it returns.
struct Script
{
    IceTransportManager& manager;
    RecordingStunClient& client;
    std::vector<std::string>& log;

    void Note(const std::string& line) { log.push_back(line); }
    // Three separate lookups in one line, so a record without its route, or with a route of the
    // wrong kind, shows in the text. The routes fetched are temporaries that are gone when the
    // line is written, so asking does not keep a route registered.
    void NoteFound(const StunTransportId& id)
    {
        Note(id.text + (manager.HasLocalCandidate(id) ? " found" : " not found") +
             (manager.GetHalfRoute(id) ? " half" : "") + (manager.GetFullRoute(id) ? " full" : ""));
    }
};

// expected is the exact log, not a subset: an extra route call fails the case as much as a missing
// one.
struct Case
{
    const char* name;
    std::function<void(Script&)> run;
    std::vector<std::string> expected;
};

const StunEndPoint L1 = Udp("10.0.0.1", 5000);
const StunEndPoint L2 = Udp("10.0.0.1", 5002);
const StunEndPoint R1 = Udp("192.0.2.1", 3478);
const StunEndPoint R2 = Udp("192.0.2.2", 4000);
const StunEndPoint T1 = Tcp("10.0.0.1", 6000);
// Its port is below T1's, while the cases that use both register T1 first. That way their expected
// lines tell transport id order from registration order.
const StunEndPoint T2 = Tcp("10.0.0.1", 5001);
const StunEndPoint TR = Tcp("192.0.2.9", 7000);

const std::string LocalText = L1.ToString();

// A script that calls log.clear() expects just what follows it; the others list the routes added
// during their set-up as well.
const std::vector<Case> Cases = {
    {"the same candidate twice leaves one record and one route",
     [](Script& s) {
         const IIceLocalCandidatePtr c = Candidate(1, 1, L1);
         s.manager.RegisterUdpTransport(L1, c);
         // Adds no second AddHalfRoute line, which is what the expected log shows.
         s.manager.RegisterUdpTransport(L1, c);
         s.Note(s.manager.GetLocalCandidate(StunTransportId(L1, R1)) == c ? "same candidate" : "other candidate");
     },
     {"AddHalfRoute 10.0.0.1:5000 create fingerprint", "same candidate"}},
    {"another candidate takes the record and keeps the first route and its options",
     [](Script& s) {
         const IIceLocalCandidatePtr relayed = Candidate(1, 1, L1, IceCandidateType::Relayed);
         const IIceLocalCandidatePtr host = Candidate(1, 1, L1);
         // The relayed candidate comes first, so the route is added without "create"; the host
         // candidate that takes over the record would have had it.
         s.manager.RegisterUdpTransport(L1, relayed);
         const Stun::StunHalfRoutePtr route = s.manager.GetHalfRoute(StunTransportId(L1, R1));
         s.manager.RegisterUdpTransport(L1, host);
         s.Note(s.manager.GetLocalCandidate(StunTransportId(L1, R1)) == host ? "host" : "relayed");
         // Compares pointers: a route removed and made anew with equal options would give "new
         // route".
         s.Note(s.manager.GetHalfRoute(StunTransportId(L1, R1)) == route ? "first route" : "new route");
         // Still "fingerprint" alone, although the record now belongs to the host candidate.
         s.Note(s.client.halfRoutes[L1].ToString());
         const IIceLocalCandidatePtr tcpHost = Candidate(1, 1, T1);
         s.manager.RegisterTcpTransport(T1, TR, tcpHost);
         // The opposite order over TCP: the route was made for a host candidate and keeps "create"
         // after a relayed one has taken the record.
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 1, T1, IceCandidateType::Relayed));
         s.Note(s.client.fullRoutes[StunTransportId(T1, TR)].ToString());
     },
     {"AddHalfRoute 10.0.0.1:5000 fingerprint", "host", "first route", "fingerprint",
      "AddFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000] create fingerprint", "create fingerprint"}},
    {"only a relayed candidate's route may not open its transport",
     [](Script& s) {
         std::uint16_t port = 5000;
         for (const IceCandidateType type :
              {IceCandidateType::Host, IceCandidateType::ServerReflexive, IceCandidateType::PeerReflexive,
               IceCandidateType::Relayed, IceCandidateType::Tunneled})
         {
             // An endpoint of its own for each type, since a second candidate on the same one
             // would add no route. The ports run from 5000 in list order, which puts the relayed
             // type on 5003, the one line without "create".
             const StunEndPoint local = Udp("10.0.0.1", port++);
             s.manager.RegisterUdpTransport(local, Candidate(1, 1, local, type));
         }
     },
     {"AddHalfRoute 10.0.0.1:5000 create fingerprint", "AddHalfRoute 10.0.0.1:5001 create fingerprint",
      "AddHalfRoute 10.0.0.1:5002 create fingerprint", "AddHalfRoute 10.0.0.1:5003 fingerprint",
      "AddHalfRoute 10.0.0.1:5004 create fingerprint"}},
    {"a UDP id finds its local endpoint's record whatever its remote; a TCP id needs both ends",
     [](Script& s) {
         s.manager.RegisterUdpTransport(L1, Candidate(1, 1, L1));
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 1, T1));
         s.NoteFound(StunTransportId(L1, R1));
         s.NoteFound(StunTransportId(L1, R2));
         // Even the local endpoint itself will do as the remote of a UDP id, as the remote is not
         // part of the lookup.
         s.NoteFound(StunTransportId(L1, L1));
         s.NoteFound(StunTransportId(L2, R1));
         s.NoteFound(StunTransportId(T1, TR));
         // One port off in the remote end is enough for a TCP id to miss.
         s.NoteFound(StunTransportId(T1, Tcp("192.0.2.9", 7001)));
         // Address and port of L1 but over TCP: the protocol counts too, so L1's UDP record is not
         // found.
         s.NoteFound(StunTransportId(Tcp("10.0.0.1", 5000), R1));
     },
     {"AddHalfRoute 10.0.0.1:5000 create fingerprint",
      "AddFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000] create fingerprint",
      "[StunUdp 10.0.0.1:5000 192.0.2.1:3478] found half", "[StunUdp 10.0.0.1:5000 192.0.2.2:4000] found half",
      "[StunUdp 10.0.0.1:5000 10.0.0.1:5000] found half", "[StunUdp 10.0.0.1:5002 192.0.2.1:3478] not found",
      "[StunTcp 10.0.0.1:6000 192.0.2.9:7000] found full", "[StunTcp 10.0.0.1:6000 192.0.2.9:7001] not found",
      "[StunTcp 10.0.0.1:5000 192.0.2.1:3478] not found"}},
    {"local and remote ports come from the first TCP record in transport id order",
     [](Script& s) {
         // With no records yet the answer is 0, which stands for no port found.
         s.Note("local " + std::to_string(s.manager.GetLocalPort(Address("10.0.0.1"), TR)));
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 1, T1));
         s.manager.RegisterTcpTransport(T2, TR, Candidate(1, 1, T2));
         s.manager.RegisterTcpTransport(T1, Tcp("192.0.2.9", 6500), Candidate(1, 1, T1));
         // T1 on 6000 and T2 on 5001 both lead to TR. The id with 5001 sorts first and gives the
         // answer, though T1 was registered earlier.
         s.Note("local " + std::to_string(s.manager.GetLocalPort(Address("10.0.0.1"), TR)));
         // No record has this local address, and in the next line none has the remote port 7001;
         // both give 0.
         s.Note("local " + std::to_string(s.manager.GetLocalPort(Address("10.0.0.2"), TR)));
         s.Note("local " + std::to_string(s.manager.GetLocalPort(Address("10.0.0.1"), Tcp("192.0.2.9", 7001))));
         // T1 has records to ports 7000 and 6500. The lower one sorts first, so the answer is 6500
         // although it was registered last.
         s.Note("remote " + std::to_string(s.manager.GetRemotePort(T1, Address("192.0.2.9"))));
         s.Note("remote " + std::to_string(s.manager.GetRemotePort(T2, Address("192.0.2.9"))));
         s.Note("remote " + std::to_string(s.manager.GetRemotePort(T1, Address("192.0.2.8"))));
         // The local port must match as well: the remote address is known, but no record starts at
         // port 1.
         s.Note("remote " + std::to_string(s.manager.GetRemotePort(Tcp("10.0.0.1", 1), Address("192.0.2.9"))));
     },
     {"local 0", "AddFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000] create fingerprint",
      "AddFullRoute [StunTcp 10.0.0.1:5001 192.0.2.9:7000] create fingerprint",
      "AddFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:6500] create fingerprint", "local 5001", "local 0",
      "local 0", "remote 6500", "remote 7000", "remote 0", "remote 0"}},
    {"releasing the unselected with no pairs drops every record of the stream and no other",
     [](Script& s) {
         s.manager.RegisterUdpTransport(L2, Candidate(1, 1, L2));
         s.manager.RegisterUdpTransport(L1, Candidate(2, 1, L1));
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 2, T1));
         s.manager.RegisterTcpTransport(T2, TR, Candidate(1, 1, T2));
         s.log.clear();
         // An empty list selects nothing, so the three records of stream 1 go, whatever their
         // component: UDP first, then TCP from 5001 and from 6000. L1 belongs to stream 2 and is
         // still found.
         s.manager.ReleaseUnselected(1, {});
         s.NoteFound(StunTransportId(L1, R1));
     },
     {"RemoveHalfRoute 10.0.0.1:5002", "RemoveFullRoute [StunTcp 10.0.0.1:5001 192.0.2.9:7000]",
      "RemoveFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000]", "[StunUdp 10.0.0.1:5000 192.0.2.1:3478] found half"}},
    {"releasing the unselected keeps the transports of each component's selected pair",
     [](Script& s) {
         // Component 1 over UDP: the pair's remote is not the one the record was made
         // for. Component 2 over TCP: an active pair on port 9, mapped to the real
         // connection by its candidate manager.
         const boost::shared_ptr<FakeIceCandidateManager> tcpManager =
             boost::make_shared<FakeIceCandidateManager>(StunProtocolType::Tcp);
         // The pair's own id starts at port 9, while the record is kept under T2, port 5001.
         // Without this mapping the pair would match no record and the selected connection would
         // be released with the rest.
         tcpManager->mappedFrom = StunTransportId(Tcp("10.0.0.1", 9), TR);
         tcpManager->mappedTo = StunTransportId(T2, TR);
         const IIceLocalCandidatePtr udp = Candidate(1, 1, L1, IceCandidateType::Host,
                                                     boost::make_shared<FakeIceCandidateManager>());
         const IIceLocalCandidatePtr active =
             Candidate(1, 2, Tcp("10.0.0.1", 9), IceCandidateType::Host, tcpManager);
         s.manager.RegisterUdpTransport(L1, udp);
         s.manager.RegisterUdpTransport(L2, Candidate(1, 1, L2));
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 2, T1));
         // Registered under the real connection's ends, though the candidate itself carries port
         // 9.
         s.manager.RegisterTcpTransport(T2, TR, active);
         // Has the same local end as the selected connection but another remote. It is removed,
         // which shows that a selected TCP pair keeps one connection and not everything on its
         // local port.
         s.manager.RegisterTcpTransport(T2, Tcp("192.0.2.9", 7001), Candidate(1, 2, T2));
         s.log.clear();
         // The UDP pair goes to R2, yet L1's record is kept, since a UDP record goes by the local
         // endpoint. L2 has the same stream and component but is in no pair, so it goes.
         s.manager.ReleaseUnselected(
             1, {boost::make_shared<IceCandidatePair>(udp, Remote(R2), 100, IceAgentRole::Controlling),
                 boost::make_shared<IceCandidatePair>(active, Remote(TR), 100, IceAgentRole::Controlling)});
         s.NoteFound(StunTransportId(L1, R1));
         s.NoteFound(StunTransportId(T2, TR));
     },
     {"RemoveHalfRoute 10.0.0.1:5002", "RemoveFullRoute [StunTcp 10.0.0.1:5001 192.0.2.9:7001]",
      "RemoveFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000]", "[StunUdp 10.0.0.1:5000 192.0.2.1:3478] found half",
      "[StunTcp 10.0.0.1:5001 192.0.2.9:7000] found full"}},
    {"releasing a stream drops its UDP records, then its TCP ones; an empty stream changes nothing",
     [](Script& s) {
         // Registered in the reverse of the expected release order, TCP first and 5002 before
         // 5000, so the order in the log comes from the manager.
         s.manager.RegisterTcpTransport(T1, TR, Candidate(3, 1, T1));
         s.manager.RegisterUdpTransport(L2, Candidate(3, 2, L2));
         s.manager.RegisterUdpTransport(L1, Candidate(3, 1, L1));
         // The record goes by the endpoint passed here, 5003, and not by the candidate's own L1,
         // so it does not replace the record above. It is in stream 4 and no removal is expected
         // for it.
         s.manager.RegisterUdpTransport(Udp("10.0.0.1", 5003), Candidate(4, 1, L1));
         s.log.clear();
         // Nothing is in stream 5; a removal made here would stand before "released 5" in the log.
         s.manager.ReleaseStream(5);
         s.Note("released 5");
         s.manager.ReleaseStream(3);
     },
     {"released 5", "RemoveHalfRoute 10.0.0.1:5000", "RemoveHalfRoute 10.0.0.1:5002",
      "RemoveFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000]"}},
    {"a route fetched before its record went stays registered until its holder drops it",
     [](Script& s) {
         s.manager.RegisterUdpTransport(L1, Candidate(1, 1, L1));
         s.manager.RegisterTcpTransport(T1, TR, Candidate(1, 1, T1));
         // These two pointers share ownership of the routes with the records, which is what the
         // rest of the script relies on.
         Stun::StunHalfRoutePtr half = s.manager.GetHalfRoute(StunTransportId(L1, R1));
         Stun::StunFullRoutePtr full = s.manager.GetFullRoute(StunTransportId(T1, TR));
         s.log.clear();
         s.manager.UnregisterUdpTransport(L1);
         s.manager.ReleaseStream(1);
         // The record is gone at once, and the log has no removal up to this point.
         s.NoteFound(StunTransportId(L1, R1));
         // Still one route of each kind at the client, held by half and full alone.
         s.Note(std::to_string(s.client.halfRoutes.size()) + " " + std::to_string(s.client.fullRoutes.size()));
         // The last pointer to the half route: dropping it logs the removal, and the full route
         // follows in the next line.
         half.reset();
         full.reset();
         s.Note(std::to_string(s.client.halfRoutes.size()) + " " + std::to_string(s.client.fullRoutes.size()));
     },
     {"[StunUdp 10.0.0.1:5000 192.0.2.1:3478] not found", "1 1", "RemoveHalfRoute 10.0.0.1:5000",
      "RemoveFullRoute [StunTcp 10.0.0.1:6000 192.0.2.9:7000]", "0 0"}},
    {"unregistering what is not registered does nothing",
     [](Script& s) {
         s.manager.RegisterUdpTransport(L1, Candidate(1, 1, L1));
         s.manager.UnregisterUdpTransport(L2);
         s.manager.UnregisterTcpTransport(T1, TR);
         // Address and port of L1 but over TCP, so the UDP record must stay; its removal is
         // expected once, from the last line of the script.
         s.manager.UnregisterTcpTransport(Tcp("10.0.0.1", 5000), TR);
         s.manager.UnregisterTcpTransport(T1, TR);
         s.manager.UnregisterUdpTransport(L1);
     },
     {"AddHalfRoute 10.0.0.1:5000 create fingerprint", "RemoveHalfRoute 10.0.0.1:5000"}},
};

TEST(IceTransportManager, RecordsAndRoutesFollowEachScript)
{
    for (const Case& c : Cases)
    {
        // Adds the case's name to a failure, which the shared EXPECT lines below would not tell.
        SCOPED_TRACE(c.name);
        // Declared before the client, which holds its address and still writes to it when the
        // manager's routes go at the end of the inner block.
        std::vector<std::string> log;
        boost::asio::io_context service;
        const boost::shared_ptr<RecordingStunClient> client = boost::make_shared<RecordingStunClient>(service, &log);
        {
            // The manager lives in a block of its own, so that it is gone when the client's maps
            // are checked.
            const IceTransportManagerPtr manager = boost::make_shared<IceTransportManager>(client);
            Script script{*manager, *client, log};
            c.run(script);
            // Compared while the manager is alive: the removals logged by its destruction come
            // later and belong to no expected list.
            EXPECT_EQ(c.expected, log);
        }
        // The manager's last records take their routes with them.
        EXPECT_TRUE(client->halfRoutes.empty());
        EXPECT_TRUE(client->fullRoutes.empty());
    }
}

} // namespace
