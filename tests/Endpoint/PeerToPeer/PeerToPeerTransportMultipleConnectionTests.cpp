// The multiple-connection transport over scripted inner transports: numbering,
// gathering, one-connection information and giving up as one table of scripts; the
// connect time-out and the reconnect schedule on the manual clock; and every path by
// which an inner transport is let go ends it.
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnection.h"

#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "Endpoint/PeerToPeer/ScriptedTransportFactory.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::FakeStreamChannel;
using Testing::RecordingTransportHandler;
using Testing::ScriptedTransport;
using Testing::ScriptedTransportFactory;
using Testing::View;
using Testing::Written;
typedef PeerToPeerTransportMultipleConnection Transport;

// Make passes this address to each transport it builds, so no test depends on who the peer is.
const EndpointAddress kPeer(EndpointAddressType::Static, "peer");

// "ICE:0 Relay:1": the connections that multiple-connection information names.
std::string Connections(const std::string& bytes)
{
    // Parsing with the production record means the scripts compare what a peer would read, not raw
    // bytes. View does not own the bytes, so the caller's string has to live until this function
    // returns.
    const PeerToPeerTransportInfoMultipleConnectionRecord record(View(bytes));
    std::string text;
    // Names are joined by one space with none in front. Information that names no connection gives
    // an empty text, which is why the script without inner transports expects "own " with its
    // trailing space.
    for (const PeerToPeerTransportMultipleConnectionConnectionRecord& connection : record.GetConnections())
        text += (text.empty() ? "" : " ") + connection.GetTransportName() + ":" + std::to_string(connection.GetIndex());
    return text;
}

// The peer's information naming the connections "NAME:INDEX ...".
std::string PeerInfo(const std::string& connections)
{
    std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> records;
    std::istringstream words(connections);
    std::string word;
    // One payload serves every connection. It is a named string because View only points at it,
    // and it must still exist when Written serialises the records below.
    const std::string bytes = "peer-bytes";
    while (words >> word)
    {
        // For "Relay:1" the colon is at 5, which gives the name "Relay" and the index 1. A word
        // without a colon makes std::stoi parse the whole word, and it throws for a plain name, so
        // a mistyped script does not pass unnoticed.
        const std::size_t colon = word.find(':');
        records.emplace_back(word.substr(0, colon), std::stoi(word.substr(colon + 1)), View(bytes));
    }
    // Both leading numbers are the same for every script, so two pieces of peer information differ
    // only in the connections they name.
    return Written(PeerToPeerTransportInfoMultipleConnectionRecord(32738, 7, records));
}

// Fixture in which the test plays both neighbours of the transport. Raise speaks for the inner
// transports below it, owner stands for the session above it, and Run turns a script of steps into
// the list of what the owner was told. A test calls Make before anything else, because the other
// helpers use the transport and factories it creates.
struct MultipleConnection : ::testing::Test
{
    // Declared first so that it exists before any transport is made and is destroyed after the
    // last one, members being destroyed in reverse order.
    Testing::ManualClock clock;
    // This is the process-wide service, so work posted by one test or case can still be waiting
    // when the next begins. The tests step it through the RunAWhile and RunUntil helpers.
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    boost::shared_ptr<RecordingTransportHandler> owner = boost::make_shared<RecordingTransportHandler>();
    // The map is sorted by name, so the "starts" observation lists ICE before Relay whatever order
    // the factories were passed in.
    std::map<std::string, boost::shared_ptr<ScriptedTransportFactory>> factories;
    // The stream of each inner transport that connected, by transport.
    std::map<IPeerToPeerTransport*, boost::shared_ptr<FakeStreamChannel>> streams;
    boost::shared_ptr<Transport> transport;
    // Read through the callback at the moment the transport asks, not copied by Make. The default
    // 0.0 gives the shortest delays, such as 2.5 s for the first restart.
    double jitter = 0.0;
    // How many of the owner's reports NewReports has already returned. It must go back to 0
    // whenever owner is replaced, or the first reports of the new owner would be skipped.
    std::size_t seen = 0;

    // Replaces the transport and the factories of the given names, but starts nothing. Factories
    // of other names from an earlier call stay in the map, and so do old entries in streams.
    void Make(PeerToPeerSessionRole role, const std::vector<std::string>& names)
    {
        std::vector<IPeerToPeerTransportFactoryPtr> list;
        for (const std::string& name : names)
        {
            // A new factory per call makes its list of transports and its start count begin again,
            // so expectations such as made.size() == 1 hold for this transport alone.
            factories[name] = boost::make_shared<ScriptedTransportFactory>(name);
            list.push_back(factories[name]);
        }
        transport = boost::make_shared<Transport>(
            service, role, kPeer,
            [this](const IPeerToPeerTransportPtr& inner) {
                // The key is the inner transport's address, not its name, so a restarted ICE gets
                // an entry of its own and its predecessor's stream can still be told apart from
                // it.
                auto& stream = streams[inner.get()];
                stream = boost::make_shared<FakeStreamChannel>(service, 1);
                return stream;
            },
            list, [this] { return jitter; });
    }

    // The transport made last under that name: after a restart this is the replacement, and the
    // earlier one can no longer be reached through here. A name that Make was never given throws
    // std::out_of_range.
    boost::shared_ptr<ScriptedTransport> Inner(const std::string& name) { return factories.at(name)->Last(); }

    // Both connected into the channel, a user read keeps the channel reading, and
    // ICE's stream fails: the channel loses connection 0. ICE's old stream.
    boost::shared_ptr<FakeStreamChannel> LoseIce(bool failStream = true)
    {
        // ICE connects first and so brings up the channel as connection 0; Relay then joins it,
        // which lets the channel survive the loss of ICE. Run also drains the reports of these
        // steps, so a caller later sees only what the loss causes.
        Run({"start", "peer ICE:0 Relay:1", "connected ICE", "connected Relay"});
        // The read is still outstanding when this function returns, so its one-byte buffer is a
        // member of the fixture and not a local.
        transport->GetChannel()->async_read_some(boost::asio::buffer(&m_byte, 1),
                                                 [](const boost::system::error_code&, std::size_t) {});
        // Fetched before the failure, because once ICE is restarted Inner("ICE") names another
        // transport with another stream.
        const boost::shared_ptr<FakeStreamChannel> iceStream = streams.at(Inner("ICE").get());
        // The failure is delivered by completing a read, so the channel must first have one
        // pending on this stream.
        Testing::RunUntil(service, [&] { return iceStream->HasPendingRead(); });
        if (failStream)
            iceStream->CompleteRead("", boost::asio::error::connection_reset);
        // With failStream false the stream is still healthy here, and the caller chooses the
        // moment at which it fails.
        return iceStream;
    }
    char m_byte = 0;

    // Reports an event as the named inner transport would, by a direct call on the handler it was
    // started with. "newinfo Relay" delivers the bytes "new-Relay". A kind that matches no branch
    // raises nothing, so a misspelt verb shows only through the events that are then absent.
    void Raise(const std::string& kind, const std::string& name)
    {
        const boost::shared_ptr<ScriptedTransport> inner = Inner(name);
        const IPeerToPeerTransportHandlerPtr handler = inner->Handler();
        // The assertion leaves only Raise: the test is marked as failed, but the script goes on
        // with its next step.
        ASSERT_TRUE(handler) << name << " was not started";
        if (kind == "gathered")
            handler->CandidateGatheringComplete(inner);
        else if (kind == "connected")
            handler->TransportConnected(inner);
        else if (kind == "failed")
            handler->TransportFailed(inner);
        else if (kind == "modified")
            handler->TransportModified(inner);
        else if (kind == "newinfo")
            handler->HaveTransportInfo(inner, View(std::string("new-") + name));
    }

    // The owner's reports since the last call; information as "info" + its connections.
    std::vector<std::string> NewReports()
    {
        // Lets handlers posted by the last step run first, so their reports are counted with that
        // step and not with a later one.
        Testing::RunAWhile(service);
        // Reports are copied before the infos. The recorder stores the bytes before it notes
        // "info", so every info report in this copy has its bytes in the next one.
        const std::vector<std::string> reports = owner->Reports();
        const std::vector<std::string> infos = owner->Infos();
        std::vector<std::string> fresh;
        // Position in infos of the next info report. The loop starts at 0 and not at seen in order
        // to keep this count: if one info report was returned earlier, the next one must take
        // infos[1].
        std::size_t info = 0;
        for (std::size_t i = 0; i < reports.size(); ++i)
        {
            const bool isInfo = reports[i] == "MCC info";
            if (i >= seen)
                fresh.push_back(isInfo ? "MCC info " + Connections(infos.at(info)) : reports[i]);
            info += isInfo ? 1 : 0;
        }
        seen = reports.size();
        return fresh;
    }

    // Runs a script: each step either acts or observes; what the owner was told and
    // what was observed, in order.
    std::vector<std::string> Run(const std::vector<std::string>& steps)
    {
        std::vector<std::string> events;
        for (const std::string& step : steps)
        {
            // "peer ICE:0 Relay:1" splits into the verb "peer" and the rest "ICE:0 Relay:1". For a
            // lone word such as "start" find returns npos, so the verb is the whole step and the
            // rest is empty.
            const std::string verb = step.substr(0, step.find(' '));
            const std::string rest = step.size() > verb.size() ? step.substr(verb.size() + 1) : std::string();
            if (verb == "start")
                transport->Start(owner);
            else if (verb == "peer")
                EXPECT_EQ(transport->HandleTransportInfo(View(PeerInfo(rest))), PeerToPeerTerminationReason::Success);
            else if (verb == "own")
            {
                // Asking for the information is itself a step that counts: in the scripts, a
                // connection gathered after "own" is sent to the owner as a separate "MCC info".
                const Utility::SimpleBuffer own = transport->GetTransportInfo();
                events.push_back("own " +
                                 Connections(std::string(reinterpret_cast<const char*>(own.GetData()), own.GetSize())));
            }
            else if (verb == "connected?")
                events.push_back(std::string("connected? ") + (transport->IsConnected(1) ? "yes" : "no"));
            else if (verb == "starts")
            {
                // Start counts come from the factories, so the observation also shows a transport
                // that was not started, as in "ICE:0 Relay:1".
                std::string text = "starts";
                for (const auto& factory : factories)
                    text += " " + factory.first + ":" + std::to_string(factory.second->Starts());
                events.push_back(text);
            }
            else
                Raise(verb, rest);
            // Draining after every step fixes the order of events: an observation comes first,
            // then whatever the owner was told because of that step.
            for (const std::string& report : NewReports())
                events.push_back(report);
        }
        return events;
    }
};

// Each row gives a role, the factories in order, the steps and the complete list of events. In the
// first row "gathered Relay" yields "MCC gathered" and "own" shows Relay:1, after which "gathered
// ICE" yields "MCC info ICE:0". A step with no matching event asserts silence, since an extra
// report fails the comparison as surely as a missing one.
TEST_F(MultipleConnection, ScriptsOfNumberingGatheringInformationAndGivingUp)
{
    typedef std::vector<std::string> Lines;
    struct Case
    {
        const char* name;
        PeerToPeerSessionRole role;
        Lines factories;
        Lines steps;
        Lines events;
    };
    const PeerToPeerSessionRole initiator = PeerToPeerSessionRole::Initiator;
    const PeerToPeerSessionRole responder = PeerToPeerSessionRole::Responder;
    const Case cases[] = {
        {"the initiator numbers in factory order; the first gathering is reported, the full information lists only "
         "the gathered, a later one goes out alone",
         initiator, {"ICE", "Relay"},
         {"start", "starts", "gathered Relay", "own", "gathered ICE", "newinfo Relay"},
         {"starts ICE:1 Relay:1", "MCC gathered", "own Relay:1", "MCC info ICE:0", "MCC info Relay:1"}},
        {"a responder told of Relay at 1 places it there and never starts ICE",
         responder, {"ICE", "Relay"},
         {"start", "starts", "peer Relay:1", "starts", "gathered Relay", "own"},
         {"starts ICE:0 Relay:0", "starts ICE:0 Relay:1", "MCC gathered", "own Relay:1"}},
        {"a responder told of ICE at 0 later places it there too and sends it once gathered",
         responder, {"ICE", "Relay"},
         {"start", "peer Relay:1", "gathered Relay", "own", "peer ICE:0", "gathered ICE", "own"},
         {"MCC gathered", "own Relay:1", "MCC info ICE:0", "own ICE:0 Relay:1"}},
        {"a responder told before Start starts the named connection at Start",
         responder, {"ICE", "Relay"},
         {"peer Relay:1", "starts", "start", "starts"},
         {"starts ICE:0 Relay:0", "starts ICE:0 Relay:1"}},
        {"a responder keeps each transport's first number: a record moving one, or putting a second on a number, is "
         "ignored",
         responder, {"ICE", "Relay"},
         {"start", "peer Relay:1", "peer Relay:0 ICE:1", "gathered Relay", "own", "starts"},
         {"MCC gathered", "own Relay:1", "starts ICE:0 Relay:1"}},
        {"a connection up before the peer's information waits; the channel comes with the information",
         initiator, {"ICE", "Relay"},
         {"start", "connected ICE", "connected?", "peer ICE:0 Relay:1", "connected?"},
         {"connected? no", "MCC connected", "connected? yes"}},
        {"a second connection joins the channel: modified, never a second connected",
         initiator, {"ICE", "Relay"},
         {"start", "peer ICE:0 Relay:1", "connected Relay", "connected ICE", "modified ICE"},
         {"MCC connected", "MCC modified", "MCC modified"}},
        {"ICE failing before it connected while Relay tries goes on; Relay failing too gives up",
         initiator, {"ICE", "Relay"},
         {"start", "failed ICE", "failed Relay"},
         {"MCC modified", "MCC failed"}},
        {"a failure once the channel exists never gives up",
         initiator, {"ICE", "Relay"},
         {"start", "peer ICE:0 Relay:1", "connected Relay", "failed ICE", "failed Relay", "connected?"},
         {"MCC connected", "MCC modified", "MCC modified", "connected? yes"}},
        {"a record naming a transport this side does not run is ignored",
         responder, {"Relay"},
         {"start", "peer ICE:0 Relay:1", "starts", "gathered Relay", "own"},
         {"starts Relay:1", "MCC gathered", "own Relay:1"}},
        {"without inner transports nothing is reported and the information names none",
         initiator, {},
         {"start", "own", "connected?"},
         {"own ", "connected? no"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The owner and seen are renewed together, so that a case starts with an empty record.
        owner = boost::make_shared<RecordingTransportHandler>();
        seen = 0;
        // Without this an ICE factory left by an earlier case would appear in the "starts" line of
        // the case that runs Relay alone.
        factories.clear();
        Make(c.role, c.factories);
        EXPECT_EQ(Run(c.steps), c.events);
        // Ends the inner transports of this case before the next Make lets go of the transport.
        transport->Abort();
    }
}

// The scripted inner transports account for the 5. With no inner transport the level is 2, as if
// the highest were 0.
TEST_F(MultipleConnection, LockLevelIsTwoAboveTheHighestInnerTransport)
{
    Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
    EXPECT_EQ(transport->GetLockLevel(), 5 + 2);
    Make(PeerToPeerSessionRole::Initiator, {});
    EXPECT_EQ(transport->GetLockLevel(), 2);
    EXPECT_EQ(transport->GetName(), "MCC");
}

TEST_F(MultipleConnection, ReconnectDelayDoublesFromTwoAndAHalfSecondsAndStopsAt320SecondsBase)
{
    using boost::chrono::milliseconds;
    // Entry n is the delay after n failures. The values fit a base of 5 s doubled per failure up
    // to 320 s, of which a jitter of 0 takes half: 2.5 s at first, and 160 s from the sixth
    // failure on.
    const std::vector<milliseconds> withoutJitter{milliseconds(2500),  milliseconds(5000),  milliseconds(10000),
                                                  milliseconds(20000), milliseconds(40000), milliseconds(80000),
                                                  milliseconds(160000), milliseconds(160000), milliseconds(160000)};
    for (int failures = 0; failures < static_cast<int>(withoutJitter.size()); ++failures)
        EXPECT_EQ(Transport::ReconnectDelay(failures, 0.0), withoutJitter[failures]) << failures;
    // A jitter just under 1 takes almost one and a half times the base: slightly less than 7500
    // ms, which is cut down to 7499 and not rounded up.
    EXPECT_EQ(Transport::ReconnectDelay(0, 0.9999999), milliseconds(7499));
    // A very large count must stay at the cap instead of overflowing through repeated doubling:
    // 320 s times almost 1.5 is just below 480000 ms.
    EXPECT_EQ(Transport::ReconnectDelay(1000, 0.9999999), milliseconds(479999));
    // A negative count is treated as no failures, and a jitter of 0.5 gives the 5 s base itself.
    EXPECT_EQ(Transport::ReconnectDelay(-3, 0.5), milliseconds(5000));
}

// A connection gets exactly 60 s; the initiator then restarts one that had connected
// on the schedule, each attempt again given 60 s.
TEST_F(MultipleConnection, ConnectTimeoutAndReconnectScheduleOnTheManualClock)
{
    Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
    LoseIce();
    // Only the loss is left to report, because LoseIce has already drained "MCC connected" and the
    // "MCC modified" of Relay joining.
    EXPECT_EQ(NewReports(), std::vector<std::string>{"MCC modified"});
    EXPECT_EQ(factories["ICE"]->made.size(), 1u);

    // Each attempt: the restart at exactly the delay, then exactly 60 s to connect.
    const double seconds[] = {2.5, 5, 10, 20, 40, 80, 160, 160};
    for (double delay : seconds)
    {
        SCOPED_TRACE(delay);
        const std::size_t made = factories["ICE"]->made.size();
        const auto wait = boost::chrono::milliseconds(static_cast<long>(delay * 1000));
        // Stopping one nanosecond short and then stepping over it pins the restart to the exact
        // instant; advancing by the full delay at once would also pass for a restart that came
        // early.
        clock.Advance(wait - boost::chrono::nanoseconds(1));
        Testing::RunAWhile(service);
        EXPECT_EQ(factories["ICE"]->made.size(), made);
        clock.Advance(boost::chrono::nanoseconds(1));
        Testing::RunUntil(service, [&] { return factories["ICE"]->made.size() == made + 1; });
        EXPECT_EQ(Inner("ICE")->starts, 1);
        // The new attempt never connects, so its own 60 s must run out. The same one-nanosecond
        // step shows that it is neither aborted early nor left running.
        clock.Advance(Transport::ConnectTimeout() - boost::chrono::nanoseconds(1));
        Testing::RunAWhile(service);
        EXPECT_EQ(Inner("ICE")->aborts, 0);
        clock.Advance(boost::chrono::nanoseconds(1));
        // Waiting for the abort before the next round matters, because the next delay counts from
        // the handling of this time-out and the clock must not move before then.
        Testing::RunUntil(service, [&] { return Inner("ICE")->aborts == 1; });
    }
    // The channel lived on over Relay throughout; time-outs after which the transport
    // goes on report nothing.
    EXPECT_EQ(NewReports(), std::vector<std::string>{});
    EXPECT_TRUE(transport->IsConnected(1));
    transport->Abort();
}

TEST_F(MultipleConnection, WithJitterNearOneTheFirstRestartComesJustUnderSevenAndAHalfSeconds)
{
    // With this jitter the first delay is 7499 ms instead of 2500 ms, the upper end of the range
    // for a first restart.
    jitter = 0.9999999;
    Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
    LoseIce();
    // Lets the loss be handled and the restart be scheduled before the clock moves; otherwise the
    // delay would begin at a later time than this test assumes.
    Testing::RunAWhile(service);
    clock.Advance(boost::chrono::milliseconds(7499) - boost::chrono::nanoseconds(1));
    Testing::RunAWhile(service);
    EXPECT_EQ(factories["ICE"]->made.size(), 1u);
    clock.Advance(boost::chrono::nanoseconds(1));
    Testing::RunUntil(service, [&] { return factories["ICE"]->made.size() == 2u; });
    transport->Abort();
}

// Nothing else ends an inner transport that the transport lets go: an ICE agent
// would run on with nobody listening.
TEST_F(MultipleConnection, RegressionEveryDropPathAbortsTheInnerTransport)
{
    {
        SCOPED_TRACE("failure");
        Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
        // Relay has not failed and can still bring the channel up, so only ICE may be aborted.
        Run({"start", "failed ICE"});
        EXPECT_EQ(Inner("ICE")->aborts, 1);
        EXPECT_EQ(Inner("Relay")->aborts, 0);
    }
    {
        SCOPED_TRACE("time-out");
        owner = boost::make_shared<RecordingTransportHandler>();
        seen = 0;
        Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
        Run({"start"});
        // Both transports were started at the same clock time, so this one step expires both.
        clock.Advance(Transport::ConnectTimeout());
        Testing::RunUntil(service, [&] { return Inner("ICE")->aborts == 1 && Inner("Relay")->aborts == 1; });
        // The first time-out leaves another connection trying and reports nothing; the second
        // leaves none before a channel exists, and that gives up.
        EXPECT_EQ(NewReports(), std::vector<std::string>{"MCC failed"});
    }
    {
        SCOPED_TRACE("loss");
        owner = boost::make_shared<RecordingTransportHandler>();
        seen = 0;
        Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
        LoseIce();
        // Here the failure comes from the stream inside the channel and not from the inner
        // transport, which must still be aborted.
        Testing::RunUntil(service, [&] { return Inner("ICE")->aborts == 1; });
        EXPECT_EQ(Inner("Relay")->aborts, 0);
        transport->Abort();
    }
}

// The channel reports a lost connection by its number, posted; a connection that
// reconnected meanwhile already carries a new stream under that number, which the
// late report must leave alone.
TEST_F(MultipleConnection, RegressionLossReportForAReplacedStreamLeavesTheReplacementRunning)
{
    Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
    const boost::shared_ptr<FakeStreamChannel> oldStream = LoseIce(false);
    // ICE fails (its old stream still in the channel) and is restarted 5 s later.
    Run({"failed ICE"});
    // With one failure counted and a jitter of 0.0 the delay is 5000 ms, twice that of the first
    // restart after a plain loss.
    clock.Advance(Transport::ReconnectDelay(1, 0.0));
    Testing::RunUntil(service, [&] { return factories["ICE"]->made.size() == 2u; });
    // The old stream's failure and the new connection race: the loss is posted first.
    oldStream->CompleteRead("", boost::asio::error::connection_reset);
    // The service is not run between the stream's failure and this call, so the loss report is
    // still waiting when the replacement connects under the same number.
    Raise("connected", "ICE");
    Testing::RunAWhile(service);
    // Inner("ICE") is now the replacement. Acting on the connection number alone would abort it
    // here and leave Relay as the only transport.
    EXPECT_EQ(Inner("ICE")->aborts, 0);
    EXPECT_EQ(transport->GetTransports().size(), 2u);
    transport->Abort();
}

// Close leaves the inner transport whose stream is in the channel to the channel,
// which ends that stream itself (at a clean end only once it has been shut down both
// ways): closing that transport too once closed the edge relay's WebSocket while our
// last acknowledgement was still owed to the peer.
TEST_F(MultipleConnection, CloseReachesTheChannelAndTheInnerTransportsOutsideItAndAbortReachesEveryOne)
{
    Make(PeerToPeerSessionRole::Initiator, {"ICE", "Relay"});
    // Only Relay's stream is in the channel, while ICE is still trying to connect, so one
    // transport stands on each side of the distinction.
    Run({"start", "peer ICE:0 Relay:1", "connected Relay"});
    transport->Close();
    EXPECT_EQ(Inner("ICE")->closes, 1);
    EXPECT_EQ(Inner("Relay")->closes, 0);
    // Abort after Close still has to end both, including Relay, which Close left alone.
    transport->Abort();
    EXPECT_EQ(Inner("ICE")->aborts, 1);
    EXPECT_EQ(Inner("Relay")->aborts, 1);
}

TEST_F(MultipleConnection, InitialSequenceIsNeverZeroAndDiffersBetweenTransports)
{
    // No inner transports are needed, since the information carries its sequence and segment size
    // even when it names no connection.
    Make(PeerToPeerSessionRole::Initiator, {});
    const Utility::SimpleBuffer first = transport->GetTransportInfo();
    Make(PeerToPeerSessionRole::Initiator, {});
    const Utility::SimpleBuffer second = transport->GetTransportInfo();
    // The record refuses 0 when it reads it back.
    const PeerToPeerTransportInfoMultipleConnectionRecord one{Utility::ConstBufferDescriptor(first)};
    const PeerToPeerTransportInfoMultipleConnectionRecord two{Utility::ConstBufferDescriptor(second)};
    // Two transports of the same role and peer must still draw different numbers, so a fixed
    // starting value would fail here.
    EXPECT_NE(one.GetInitialSequence(), two.GetInitialSequence());
    EXPECT_EQ(one.GetMaxSegmentSize(), 32738u);
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
