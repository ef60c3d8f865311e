// The download manager component over the real transaction manager of a scripted
// edge connection, with a file set, sessions and a store of the test's: whom it
// answers, what it hands on, and what becomes of each completion.
#include "Endpoint/Driftwell/DriftwellDownloadManagerComponent.h"

#include "Database/DatabaseTestSupport.h"
#include "Endpoint/Components/EndpointComponentRegistry.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/Wire/EndpointErrorCode.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "IO/Channels/IManagedStreamChannel.h"
#include "Net/Driftwell/SteppedStreamChannel.h"
#include "Net/Http/HttpUri.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

using Endpoint::Driftwell::DriftwellDownloadManagerComponent;
using Endpoint::EndpointAddress;
using Endpoint::EndpointAddressType;
namespace P2P = Endpoint::PeerToPeer;

// Plays both neighbours of the component, so that each step can be set off by hand. Requests enter
// through Respond, and outgoing attempts through the connector that the component passes to its
// file set; both reach RecordingSessionFactory, which keeps the completion handler for the test to
// call. Streams that are handed on appear in RecordingFileSet's journal, while refusals show up in
// Sent and in the log. Posted work runs when a test calls Drain, so a check made before it shows
// that a callback did not run inline. Until Connect is called the component is offline.
const char* const FileUri = "http://files.example/report.pdf";
const char* const Prefix = "[DriftwellDownloadManagerComponent] ";
// The id inside the address is the same text that a request gives as its peer, and the tests for
// refused requests set the two against each other.
const EndpointAddress Peer(EndpointAddressType::Static, "agent-2");
const EndpointAddress Third(EndpointAddressType::Static, "agent-3");

// Writes down what reaches it; peers may be made to fail.
class RecordingFileSet : public Net::Driftwell::IDriftwellFileSet
{
public:
    // Compared as the text of the whole URI, so a file counts as held only if its ToString form is
    // the same.
    std::set<std::string> held;
    std::vector<std::string> journal;
    // Empty means that adding a peer succeeds. A test sets it to a function that throws.
    std::function<void()> failAddPeer;
    bool stopped = false;
    // Kept, as a file keeps its peers' streams: dropping one aborts it.
    std::vector<boost::shared_ptr<IO::Channels::IManagedStreamChannel>> streams;

private:
    bool IsStoppedImpl() override { return stopped; }
    void StopImpl() override
    {
        stopped = true;
        journal.push_back("stop");
    }
    void AsyncDownloadFileImpl(const Net::HttpUri& fileUri, const boost::filesystem::path&,
                               const DownloadHandler&) override
    {
        journal.push_back("download " + fileUri.ToString());
    }
    std::string GetPeerIdImpl() const override { return "agent-1"; }
    bool HasFileImpl(const Net::HttpUri& fileUri) override { return held.count(fileUri.ToString()) != 0; }
    void AddPeerImpl(const Net::HttpUri& fileUri, const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override
    {
        // Runs before the stream is stored or written down, so a throw leaves no journal entry and
        // no reference to the stream in here.
        if (failAddPeer)
            failAddPeer();
        streams.push_back(stream);
        journal.push_back("peer " + fileUri.ToString() + " " + peer);
    }
};

// A session that does nothing; its maker keeps its parameters and its completion.
class QuietSession : public P2P::IPeerToPeerSession
{
public:
    QuietSession(IO::io_service& service, const Endpoint::TcpRelay::TcpRelayPeerSessionParameters& parameters)
        : m_service(service), m_parameters(parameters)
    {
    }

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() const override { return Endpoint::EndpointLockLevel(1000); }
    P2P::PeerToPeerSessionState GetState() const override { return P2P::PeerToPeerSessionState(); }
    bool IsConnected(int, int) override { return false; }
    void Accept(P2P::IPeerToPeerTransportVisitor&) override {}

private:
    P2P::PeerToPeerSessionRole DoGetRole() const override { return m_parameters.role; }
    void DoStart() override {}
    void DoTerminate(P2P::PeerToPeerTerminationReason) override {}
    P2P::PeerToPeerSessionId DoGetId() const override { return m_parameters.id; }
    EndpointAddress DoGetPeerAddress() const override { return m_parameters.peer; }
    void DoHandleInitiateRequest(const Endpoint::EndpointMessageId&,
                                 const P2P::PeerToPeerInitiateRequestResultContentRecord&) override
    {
    }
    void DoHandleTransportInfoRequest(const Endpoint::EndpointMessageId&,
                                      const P2P::PeerToPeerTransportInfoRequestContentRecord&) override
    {
    }
    void DoHandleTerminateRequest(const Endpoint::EndpointMessageId&,
                                  const P2P::PeerToPeerTerminateRequestContentRecord&) override
    {
    }

    IO::io_service& m_service;
    // Held by value, so the getters still answer after the call that created the session has
    // returned.
    const Endpoint::TcpRelay::TcpRelayPeerSessionParameters m_parameters;
};

// Hands the only owning reference to the caller and keeps a weak one. A test can therefore tell
// from expired() when the component has let a session go. The handler is kept as well, since no
// session here ever completes by itself.
class RecordingSessionFactory : public Endpoint::TcpRelay::ITcpRelayPeerSessionFactory
{
public:
    struct Made
    {
        Endpoint::TcpRelay::TcpRelayPeerSessionParameters parameters;
        // Calling it plays the end of the connection attempt. It may be called more than once,
        // which is how a repeated report is tested.
        Endpoint::TcpRelay::TcpRelayConnectHandler handler;
        boost::weak_ptr<P2P::IPeerToPeerSession> session;
    };
    std::vector<Made> made;

private:
    P2P::IPeerToPeerSessionPtr DoCreateSession(IO::io_service& service,
                                               const Endpoint::TcpRelay::TcpRelayPeerSessionParameters& parameters,
                                               const Endpoint::TcpRelay::TcpRelayConnectHandler& handler) override
    {
        const P2P::IPeerToPeerSessionPtr session = boost::make_shared<QuietSession>(service, parameters);
        made.push_back(Made{parameters, handler, session});
        return session;
    }
};

// Goes by the buffer's length and not by a terminator, so serialized content that contains zero
// bytes is kept whole.
std::string Text(const Utility::SimpleBuffer& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// The peer given here is only what the request claims; the address it comes from is passed
// separately to Respond. The URI must be one that parses, as the result is used unchecked.
std::string InitiateContent(const std::string& fileUri, const std::string& peer)
{
    return Text(Utility::SerializeToBuffer(
        Endpoint::Driftwell::DriftwellSessionRequest(*Net::HttpUri::Parse(fileUri), peer)));
}

// The session id is the given character sixteen times over, so two requests have different ids
// only if their characters differ. The single content record carries empty buffers; the file and
// the peer are in the application content.
P2P::PeerToPeerInitiateRequestResultContentRecord Initiate(const std::string& content, char id = 'a')
{
    const P2P::PeerToPeerContentRecord sole("SoleContent", "RawChannel",
                                            Utility::SerializableBuffer(Utility::ConstBufferDescriptor()), "MCC",
                                            Utility::SerializableBuffer(Utility::ConstBufferDescriptor()));
    return P2P::PeerToPeerInitiateRequestResultContentRecord(
        "Driftwell", Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.data(), content.size())),
        P2P::PeerToPeerSessionId::FromBytes(std::string(16, id)), std::vector<P2P::PeerToPeerContentRecord>{sole});
}

// Builds the component with its outside parts replaced, registers and initializes it, and leaves
// it offline. The file set already holds FileUri, so a request for that file from its own peer is
// accepted unless a test arranges otherwise.
class DownloadManagerComponent : public ScriptedConnectionFixture
{
protected:
    explicit DownloadManagerComponent(bool storeOpens = true)
        : ScriptedConnectionFixture(EndpointAddressType::Static)
        , log(ProcessLogCapture::Instance())
        , fileSet(boost::make_shared<RecordingFileSet>())
        , sessions(boost::make_shared<RecordingSessionFactory>())
        , components(boost::make_shared<Endpoint::EndpointComponentRegistry>())
    {
        fileSet->held.insert(FileUri);
        DriftwellDownloadManagerComponent::Parts parts;
        parts.openStore = [this, storeOpens](const boost::filesystem::path& folder) {
            // Written down before the possible throw, so that failed attempts to open are counted
            // too.
            opened.push_back(folder.string());
            if (!storeOpens)
            {
                // The code attached here is the one that later downloads must fail with, which the
                // test without a store checks.
                Utility::RuntimeException busy(TAVRIN_SOURCE_LOCATION);
                busy << Core::TagErrorCode(boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy));
                throw busy;
            }
            // A null store is enough, because makeFileSet below ignores it and returns the
            // recording file set. No database is opened.
            return Net::Driftwell::IDriftwellPersistencePtr();
        };
        parts.makeFileSet = [this](IO::io_service&, const Net::Driftwell::IDriftwellPersistencePtr&,
                                   const Net::Driftwell::IDriftwellUriMapperPtr&,
                                   const Net::Driftwell::IDriftwellPeerConnectorPtr& proxy,
                                   const boost::shared_ptr<Net::IHttpClient>&, const std::string& peerId) {
            // Keeps what the component would give a real file set, so that a test can ask for a
            // peer's stream in the file set's place.
            connector = proxy;
            givenPeerId = peerId;
            return Net::Driftwell::IDriftwellFileSetPtr(fileSet);
        };
        parts.sessions = sessions;
        parts.supportFolder = support.Path();
        // Installed before InitializeAll runs, so the session registry is there when the component
        // is initialized. Initiator sessions are later checked to carry one.
        P2P::PeerToPeerSessionRegistry::Install(*components, Endpoint::EndpointNetworkConfiguration{});
        // "agent-1" comes back as our peer id in requests and "2" as the folder Instance_2; both
        // are checked below.
        component = DriftwellDownloadManagerComponent::Create(
            Endpoint::EndpointNetworkConfiguration{EndpointAddressType::Static, "agent-1", "2", {}, false}, service,
            parts);
        components->Add<Net::IHttpFileDownloadManager>(component);
        const Endpoint::EndpointFacilities facilities(mediator, registry, manager, ours, components, nullptr, nullptr);
        components->InitializeAll(facilities);
    }

    // The functions in parts capture this fixture, so the component is let go here, while the
    // fixture's members are still alive, and before Finish. Both the pointer and the registry own
    // it, so both have to be reset.
    ~DownloadManagerComponent() override
    {
        component.reset();
        components.reset();
        connector.reset();
        Finish();
    }

    // The host, port and security given here are what the sessions' relay URIs are compared with.
    // Draining lets the component hear of the connection before the test goes on.
    void Connect()
    {
        mediator->NotifyConnected(ours->GetOurAddress(), Net::WebSocketUri("edge.example", "/channel", "", 9443, true));
        Drain();
    }

    // One line per message sent: "error generic CODE to ADDRESS".
    std::vector<std::string> Sent()
    {
        // Draining first makes sure that a refusal which has only been posted is counted too.
        Drain();
        std::vector<std::string> sent;
        for (const ScriptedEndpointConnection::Sent& s : connection->sent)
            sent.push_back(s.kind + (s.error ? " " + s.error->GetCategory() + " " + std::to_string(s.error->GetCode())
                                             : std::string()) +
                           " to " + s.to.ToString());
        // Emptied on each call, so the result covers only what was sent since the last one. The
        // loops over cases depend on this.
        connection->sent.clear();
        return sent;
    }

    // For log lines whose end the test does not fix, such as the text of an exception. A line
    // shorter than the start simply does not match.
    std::size_t LinesStartingWith(const std::string& start) const
    {
        std::size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.compare(0, start.size(), start) == 0 ? 1 : 0;
        return n;
    }

    // The number comes from the same translation of ECONNREFUSED that the endpoint code offers, so
    // the expected text follows it if the mapping changes.
    static std::string Rejected(const EndpointAddress& to)
    {
        return "error generic " + std::to_string(Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ECONNREFUSED)) +
               " to " + to.ToString();
    }

    // Hands the request straight to the component, without going through a received message. The
    // sender's address and the claimed peer are separate arguments so that they can disagree. The
    // result is null for a refusal, and each call uses a new message id.
    P2P::IPeerToPeerSessionMessageHandlerPtr Respond(const EndpointAddress& from, const std::string& peer,
                                                     const std::string& fileUri = FileUri, char id = 'a')
    {
        return component->HandlePeerSession(from, manager->GenerateMessageId(),
                                            Initiate(InitiateContent(fileUri, peer), id));
    }

    TemporaryDirectory support;
    ProcessLogCapture& log;
    const boost::shared_ptr<RecordingFileSet> fileSet;
    const boost::shared_ptr<RecordingSessionFactory> sessions;
    boost::shared_ptr<Endpoint::EndpointComponentRegistry> components;
    boost::shared_ptr<DriftwellDownloadManagerComponent> component;
    // Filled in by makeFileSet. It is the proxy and not the component itself, so it can outlive
    // the component, as one test checks.
    Net::Driftwell::IDriftwellPeerConnectorPtr connector;
    std::string givenPeerId;
    std::vector<std::string> opened;
};

// TEST_F needs a fixture that can be made without arguments, so the failing store gets a class of
// its own.
class DownloadManagerComponentWithoutStore : public DownloadManagerComponent
{
protected:
    DownloadManagerComponentWithoutStore() : DownloadManagerComponent(false) {}
};

// The scheme, host and port are kept, while the query and fragment are dropped. The path is
// encoded with its leading slash: "/abc" is four bytes, of which the first three give "L2Fi" and
// the last gives "Yw==". An empty path encodes to nothing, so the URI ends at the slash.
TEST(DriftwellDownloadManagerUriMapper, MetadataLiesOnTheFileHostUnderTheBase64OfItsPath)
{
    struct Case
    {
        Net::HttpUri file;
        std::string metadata;
    };
    const std::vector<Case> cases{
        {Net::HttpUri("files.example", "/abc", "", "", 0, false), "http://files.example/endpoint/fileDownloadMetadata/L2FiYw=="},
        {Net::HttpUri("files.example", "", "", "", 8080, false), "http://files.example:8080/endpoint/fileDownloadMetadata/"},
        {Net::HttpUri("files.example", "/abc", "v=1", "top", 0, true),
         "https://files.example/endpoint/fileDownloadMetadata/L2FiYw=="},
        // "/?" "?>" takes both URL-safe characters: "Lz8_Pg==" (standard: "Lz8/Pg==").
        {Net::HttpUri("127.0.0.1", "/?" "?>", "", "", 4443, true),
         "https://127.0.0.1:4443/endpoint/fileDownloadMetadata/Lz8_Pg=="},
    };
    DriftwellDownloadManagerComponent::UriMapper mapper;
    for (const Case& c : cases)
        EXPECT_EQ(mapper.MapUri(c.file).ToString(), c.metadata) << c.file.ToString();
}

// Without an instance the name stands alone. With one, both the Instance_ level and the Driftwell
// level are added below it.
TEST(DriftwellDownloadManagerDataFolder, TheInstanceAddsItsOwnSubFolder)
{
    EXPECT_EQ(DriftwellDownloadManagerComponent::DataSubFolder("corvath", "").string(), "corvath");
    EXPECT_EQ(DriftwellDownloadManagerComponent::DataSubFolder("corvath", "2").string(), "corvath/Instance_2/Driftwell");
}

// A first download in a fresh data folder assembles its file in Downloads, which
// nothing else makes: the download failed with ENOENT.
TEST(DriftwellDownloadManagerStore, RegressionTheSystemsStoreMakesItsDownloadsFolder)
{
    // The store's key part below the test root, never in the machine's own folders.
    Testing::DatabaseTestRoot();
    TemporaryDirectory folder;
    // Takes the opener from DefaultParts and not the fixture's function, so a real store is
    // created in the empty folder.
    const Net::Driftwell::IDriftwellPersistencePtr store =
        DriftwellDownloadManagerComponent::DefaultParts().openStore(folder.Path());
    ASSERT_TRUE(store);
    EXPECT_TRUE(boost::filesystem::exists(folder.Path() / "Files.sqc"));
    EXPECT_TRUE(boost::filesystem::is_directory(folder.Path() / "Downloads"));
}

TEST_F(DownloadManagerComponent, OpensTheStoreInTheInstanceFolderAndNamesItselfByOurAddress)
{
    ASSERT_EQ(opened.size(), 1u);
    const boost::filesystem::path folder(opened[0]);
    EXPECT_EQ(folder.filename().string(), "Driftwell");
    EXPECT_EQ(folder.parent_path().filename().string(), "Instance_2");
    // Three levels up from the Driftwell folder is the support folder, so exactly one more level
    // lies between it and Instance_2. The test leaves that level's name open.
    EXPECT_EQ(folder.parent_path().parent_path().parent_path(), support.Path());
    // The fixture's opener creates nothing on disk, so the folder must have been made by the
    // component.
    EXPECT_TRUE(boost::filesystem::is_directory(folder));
    EXPECT_EQ(givenPeerId, "agent-1");
}

// Who is answered: the peer that asks for itself, for a file the store holds.
TEST_F(DownloadManagerComponent, RespondsOnlyToThePeerItselfForAHeldFile)
{
    struct Case
    {
        const char* name;
        EndpointAddress from;
        std::string peer;
        std::string fileUri;
        bool accepted;
        std::string errorLine;
    };
    const std::string other = "http://files.example/other.pdf";
    const std::vector<Case> cases{
        {"the peer itself", Peer, "agent-2", FileUri, true, ""},
        {"a Multi address of the peer", EndpointAddress(EndpointAddressType::Multi, "agent-2", "i1"), "agent-2", FileUri,
         true, ""},
        {"a third claiming the peer's id", Third, "agent-2", FileUri, false,
         "{agent-2," + std::string(FileUri) + "} Respond failed: the request comes from " + Third.ToString()},
        {"an unknown URI", Peer, "agent-2", other, false, "{agent-2," + other + "} Respond failed: unknown URI"},
    };
    Connect();
    // Each case gets a new session id, so no request can be refused merely for repeating an
    // earlier one.
    char id = 'a';
    for (const Case& c : cases)
    {
        const std::size_t before = sessions->made.size();
        const P2P::IPeerToPeerSessionMessageHandlerPtr session = Respond(c.from, c.peer, c.fileUri, id++);
        EXPECT_EQ(static_cast<bool>(session), c.accepted) << c.name;
        EXPECT_EQ(sessions->made.size(), before + (c.accepted ? 1 : 0)) << c.name;
        // An accepted request sends nothing at this point. A refused one sends exactly one error,
        // to the address it came from and not to the peer it claims to be.
        EXPECT_EQ(Sent(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{Rejected(c.from)})
            << c.name;
        if (!c.errorLine.empty())
        {
            EXPECT_EQ(log.Count("E " + std::string(Prefix) + c.errorLine), 1u) << c.name;
        }
    }
}

TEST_F(DownloadManagerComponent, ARespondedSessionIsTheRequestsOwnOverTheEdgeRelay)
{
    Connect();
    ASSERT_TRUE(Respond(Peer, "agent-2"));
    ASSERT_EQ(sessions->made.size(), 1u);
    // Refers into the made vector, so no further session may be created while it is in use.
    const Endpoint::TcpRelay::TcpRelayPeerSessionParameters& p = sessions->made[0].parameters;
    EXPECT_EQ(p.role, P2P::PeerToPeerSessionRole::Responder);
    EXPECT_EQ(p.id, P2P::PeerToPeerSessionId::FromBytes(std::string(16, 'a')));
    EXPECT_EQ(p.peer, Peer);
    EXPECT_EQ(p.application, "Driftwell");
    // The content is passed to the session byte for byte as it arrived.
    EXPECT_EQ(Text(p.applicationContent), InitiateContent(FileUri, "agent-2"));
    EXPECT_EQ(p.relayUri.GetHost(), "edge.example");
    EXPECT_EQ(p.relayUri.GetPort(), 9443u);
    EXPECT_FALSE(p.discoverProxy);
    EXPECT_EQ(p.ourEndpointId, "agent-1");
    EXPECT_EQ(p.connectTimeout, Chrono::steady_clock::duration(boost::chrono::seconds(30)));
}

// A stranger's claim leaves the peer's own stream where it is.
TEST_F(DownloadManagerComponent, RegressionAThirdClaimingAConnectedPeersIdIsRefusedAndThePeerStays)
{
    Connect();
    ASSERT_TRUE(Respond(Peer, "agent-2"));
    const auto stream = boost::make_shared<SteppedStreamChannel>(service, "", 1, 1);
    // Plays a successful connection, which puts the peer's stream into the file set before the
    // other request arrives.
    sessions->made[0].handler(boost::system::error_code(), stream);
    // The id 'b' has not been used before, so the refusal comes from the sender's address and not
    // from a repeated session.
    EXPECT_FALSE(Respond(Third, "agent-2", FileUri, 'b'));
    Drain();
    EXPECT_EQ(fileSet->journal, std::vector<std::string>{"peer " + std::string(FileUri) + " agent-2"});
    EXPECT_EQ(sessions->made.size(), 1u);
    // The recording file set never aborts a stream it keeps, so a count above zero would come from
    // the component.
    EXPECT_EQ(stream->aborts, 0);
}

// Regression: every session request that passed the checks made a session, each with
// its connection to the edge relay for up to 30 s, without limit, and one that
// repeated a session id being answered was taken a second time.
TEST_F(DownloadManagerComponent, RegressionSessionsBeingAnsweredAreBoundedPerPeerAndInAll)
{
    Connect();
    const std::size_t perPeer = DriftwellDownloadManagerComponent::MaxRespondingSessionsPerPeer;
    // The letters must not reach 'y', which the cases below need as a new id. It is 24 after 'a',
    // so this works for a per-peer bound of up to 24.
    char id = 'a';
    for (std::size_t i = 0; i < perPeer; ++i)
        ASSERT_TRUE(Respond(Peer, "agent-2", FileUri, id++)) << i;
    // Shows that none of the accepted requests was answered with an error, and empties the list
    // for the cases that follow.
    EXPECT_EQ(Sent(), std::vector<std::string>{});

    struct Case
    {
        const char* name;
        EndpointAddress from;
        std::string peer;
        char id;
        bool accepted;
        std::string errorLine;
    };
    const std::string pair = "{agent-2," + std::string(FileUri) + "}";
    // The peer is already at its bound in the first two cases, yet their log lines differ. A
    // repeated id is therefore recognised before the sessions are counted. The third case shows
    // that one peer's full bound does not keep out another.
    const std::vector<Case> cases{
        {"a session id being answered", Peer, "agent-2", 'a', false,
         pair + " Respond failed: session already being answered"},
        {"one more of the same peer", Peer, "agent-2", 'y', false,
         pair + " Respond failed: too many sessions being answered"},
        {"another peer", Third, "agent-3", 'z', true, ""},
    };
    for (const Case& c : cases)
    {
        const std::size_t before = sessions->made.size();
        EXPECT_EQ(static_cast<bool>(Respond(c.from, c.peer, FileUri, c.id)), c.accepted) << c.name;
        EXPECT_EQ(sessions->made.size(), before + (c.accepted ? 1 : 0)) << c.name;
        EXPECT_EQ(Sent(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{Rejected(c.from)})
            << c.name;
        if (!c.errorLine.empty())
        {
            EXPECT_EQ(log.Count("E " + std::string(Prefix) + c.errorLine), 1u) << c.name;
        }
    }

    // A session that has reported makes room for the next of its peer.
    sessions->made[0].handler(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                              IO::Channels::IStreamChannelPtr());
    // The same id was refused above, so this also shows that a refused request leaves nothing
    // behind that would block a later try.
    EXPECT_TRUE(Respond(Peer, "agent-2", FileUri, 'y'));

    // And all peers together stop at the overall bound.
    std::size_t accepted = 0;
    // Every request comes from a different peer with one session each, so the bound per peer
    // cannot be what stops them.
    for (int n = 0; n < 100; ++n)
    {
        const std::string peer = "agent-" + std::to_string(100 + n);
        if (Respond(EndpointAddress(EndpointAddressType::Static, peer), peer, FileUri, static_cast<char>(n)))
            ++accepted;
    }
    // Only clears the refusals collected in the loop; the result is not needed.
    Sent();
    // The vector counts every session ever made. One of them has reported, so the rest are those
    // still being answered. With a per-peer bound P and an overall bound M, the loop adds M - P -
    // 1 sessions: P for agent-2 after its refill and one for agent-3 are already there.
    EXPECT_EQ(sessions->made.size() - 1, DriftwellDownloadManagerComponent::MaxRespondingSessions);
    EXPECT_LT(accepted, 100u);
}

// What each completion of a responded session does: the stream goes to the file set
// once; a failure is only logged; a file set that throws costs the stream, not the
// process.
TEST_F(DownloadManagerComponent, RegressionEachRespondCompletionIsHandledOnceAndNeverThrows)
{
    // The aborted field speaks of the stream made for the case. In the timed-out case that stream
    // is never handed over, so its abort count stays at zero.
    struct Case
    {
        const char* name;
        boost::system::error_code error;
        bool throwsOnAddPeer;
        std::vector<std::string> journal;
        bool aborted;
        std::string line;
    };
    const std::string pair = "{agent-2," + std::string(FileUri) + "}";
    const boost::system::error_code timedOut = boost::system::errc::make_error_code(boost::system::errc::timed_out);
    const std::vector<Case> cases{
 {"connected", {}, false, {"peer " + std::string(FileUri) + " agent-2"}, false, "I " + std::string(Prefix) + pair + " Respond succeeded"},
        {"timed out", timedOut, false, {}, false,
         "E " + std::string(Prefix) + pair + " Respond failed:\n" + timedOut.message() + " (generic:" +
             std::to_string(ETIMEDOUT) + ")"},
        {"file set throws", {}, true, {}, true, ""},
    };
    Connect();
    char id = 'a';
    for (const Case& c : cases)
    {
        // The file set is shared by all cases, so the journal has to start empty for each to be
        // compared alone.
        fileSet->journal.clear();
        fileSet->failAddPeer = c.throwsOnAddPeer ? std::function<void()>([] {
            Utility::RuntimeException failed(TAVRIN_SOURCE_LOCATION);
            throw failed;
        })
                                                 : std::function<void()>();
        ASSERT_TRUE(Respond(Peer, "agent-2", FileUri, id++)) << c.name;
        // A copy, so the handler and the weak reference can be used on their own after the session
        // has reported.
        const RecordingSessionFactory::Made made = sessions->made.back();
        const auto stream = boost::make_shared<SteppedStreamChannel>(service, "", 1, 1);
        // A failure comes with a null stream and a success with a real one. The third case reports
        // success, and the exception then starts in the file set below the handler.
        EXPECT_NO_THROW(made.handler(c.error, c.error ? IO::Channels::IStreamChannelPtr() : stream)) << c.name;
        // A second report of the same session finds nothing to do.
        const auto late = boost::make_shared<SteppedStreamChannel>(service, "", 1, 1);
        // Reports success with a second stream, even after a failure. This one must be aborted and
        // must not reach the journal, which is compared afterwards.
        made.handler(boost::system::error_code(), late);
        Drain();
        EXPECT_EQ(fileSet->journal, c.journal) << c.name;
        EXPECT_EQ(stream->aborts > 0, c.aborted) << c.name;
        EXPECT_GT(late->aborts, 0) << c.name;
        // The copied handler is still alive here, so this also shows that the handler does not own
        // the session.
        EXPECT_TRUE(made.session.expired()) << c.name << ": the session is let go once it reported";
        if (!c.line.empty())
        {
            EXPECT_EQ(log.Count(c.line), 1u) << c.name;
        }
    }
}

TEST_F(DownloadManagerComponent, ConnectingOfflineFailsPostedWithConnectionNotOpen)
{
    std::vector<boost::system::error_code> results;
    // No Connect has been made yet, so there is no edge address to relay through and the attempt
    // has to fail without creating a session.
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2",
                            [&](const boost::system::error_code& error,
                                const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) {
                                results.push_back(error);
                                EXPECT_FALSE(stream);
                            });
    EXPECT_TRUE(results.empty()) << "never inline";
    Drain();
    EXPECT_EQ(results, std::vector<boost::system::error_code>{
                           Endpoint::MakeEndpointErrorCode(Endpoint::EndpointErrorCode::ConnectionNotOpen)});
    EXPECT_TRUE(sessions->made.empty());
    EXPECT_EQ(log.Count("E " + std::string(Prefix) + "{agent-2," + FileUri + "} Initiate failed: offline"), 1u);
    // And again once the edge connection has gone.
    Connect();
    // Going offline again must have the same effect as never having connected: the edge address
    // from the earlier connection may not be used any more.
    mediator->NotifyDisconnected();
    Drain();
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2",
                            [&](const boost::system::error_code& error,
                                const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) {
                                results.push_back(error);
                            });
    Drain();
    // One result from each attempt, so neither was dropped or reported twice.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(sessions->made.empty());
}

TEST_F(DownloadManagerComponent, ConnectingOpensAnInitiatorSessionOfItsOwnForEachAttempt)
{
    Connect();
    std::vector<std::string> results;
    const auto record = [&](const boost::system::error_code& error,
                            const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) {
        // Writes a result as its error number, with " stream" added if one was given. Success
        // reads "0 stream", and a failure is the bare number.
        results.push_back(std::to_string(error.value()) + (stream ? " stream" : ""));
    };
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2", record);
    // The same file and peer as the line before. The two attempts must not be joined into one
    // session.
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2", record);
    ASSERT_EQ(sessions->made.size(), 2u);
    for (const RecordingSessionFactory::Made& made : sessions->made)
    {
        const Endpoint::TcpRelay::TcpRelayPeerSessionParameters& p = made.parameters;
        EXPECT_EQ(p.role, P2P::PeerToPeerSessionRole::Initiator);
        EXPECT_EQ(p.peer, EndpointAddress(EndpointAddressType::Static, "agent-2"));
        EXPECT_EQ(p.application, "Driftwell");
        // Reads the content back as the other side would. The peer it names is ourselves, because
        // the receiver compares that name with the address the request comes from.
        const Endpoint::Driftwell::DriftwellSessionRequest request(Utility::ConstBufferDescriptor(p.applicationContent));
        EXPECT_EQ(request.GetFileUri().ToString(), FileUri);
        EXPECT_EQ(request.GetPeer(), "agent-1");
        EXPECT_EQ(p.relayUri.GetHost(), "edge.example");
        EXPECT_EQ(p.relayUri.GetPort(), 9443u);
        EXPECT_TRUE(p.relayUri.IsSecure());
        EXPECT_TRUE(p.registry);
        EXPECT_EQ(p.connectTimeout, Chrono::steady_clock::duration(boost::chrono::seconds(30)));
        EXPECT_FALSE(made.session.expired()) << "kept until it reports";
    }
    EXPECT_NE(sessions->made[0].parameters.id, sessions->made[1].parameters.id);
    const auto stream = boost::make_shared<SteppedStreamChannel>(service, "", 1, 1);
    // The handlers are called in the order of the attempts, and the results are expected in that
    // order. One attempt failing does not affect the other.
    sessions->made[0].handler(boost::system::error_code(), stream);
    sessions->made[1].handler(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                              IO::Channels::IStreamChannelPtr());
    Drain();
    EXPECT_EQ(results, (std::vector<std::string>{"0 stream", std::to_string(ETIMEDOUT)}));
    // The sessions were alive in the loop above and are gone now, so each was released because of
    // its report.
    EXPECT_TRUE(sessions->made[0].session.expired());
    EXPECT_TRUE(sessions->made[1].session.expired());
}

// Session ids are the cryptographic generator's: no two alike, none guessable from
// the file and peer they are for.
TEST_F(DownloadManagerComponent, InitiatedSessionIdsDifferAcrossAThousandAttempts)
{
    Connect();
    std::set<P2P::PeerToPeerSessionId> ids;
    // None of these attempts reports, so all thousand sessions are open together. The bounds on
    // sessions being answered do not apply to those we start.
    for (int i = 0; i < 1000; ++i)
        connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2",
                                [](const boost::system::error_code&,
                                   const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) {});
    for (const RecordingSessionFactory::Made& made : sessions->made)
        ids.insert(made.parameters.id);
    // The count also shows that every attempt made a session, since a missing one would leave
    // fewer ids just as a repeated one would.
    EXPECT_EQ(ids.size(), 1000u);
}

TEST_F(DownloadManagerComponent, TheProxyOfAComponentThatIsGoneFailsPosted)
{
    // The pointer and the registry both own the component, so the proxy's weak reference ends only
    // when both are reset.
    component.reset();
    components.reset();
    std::vector<boost::system::error_code> results;
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2",
                            [&](const boost::system::error_code& error,
                                const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) {
                                results.push_back(error);
                            });
    // Even with the component gone the result is not given inline. The proxy was given the service
    // of its own, so it can still post.
    EXPECT_TRUE(results.empty());
    Drain();
    EXPECT_EQ(results, std::vector<boost::system::error_code>{
                           Endpoint::MakeEndpointErrorCode(Endpoint::EndpointErrorCode::ConnectionNotOpen)});
}

TEST_F(DownloadManagerComponent, StopStopsTheFilesAndPeersStillReachThem)
{
    Connect();
    // Stops through the registry, as for a whole endpoint. The journal below shows that this
    // reaches the file set exactly once.
    components->StopAll();
    EXPECT_TRUE(component->IsStopped());
    EXPECT_EQ(fileSet->journal, std::vector<std::string>{"stop"});
    // Stopping does not make the component refuse requests, and a held file is still answered for.
    ASSERT_TRUE(Respond(Peer, "agent-2"));
    sessions->made.back().handler(boost::system::error_code(),
                                  boost::make_shared<SteppedStreamChannel>(service, "", 1, 1));
    // Nothing is drained before this check, so the handler hands the stream to the file set within
    // its own call.
    EXPECT_EQ(fileSet->journal.back(), "peer " + std::string(FileUri) + " agent-2");
}

// A store that cannot be opened leaves the endpoint running without the service.
TEST_F(DownloadManagerComponentWithoutStore, RegressionAStoreThatCannotOpenRefusesSessionsAndFailsDownloadsWithItsCode)
{
    // Checked before Connect, so the failure is logged while the endpoint is being set up and not
    // at the first request. The exception's text follows on the next lines and is left out of the
    // comparison.
    EXPECT_EQ(LinesStartingWith("E " + std::string(Prefix) + "Download store unavailable, the service is off:\n"), 1u);
    Connect();
    // The connection is up and the file set holds the file, so the missing store is the only
    // reason left for refusing.
    EXPECT_FALSE(Respond(Peer, "agent-2"));
    EXPECT_EQ(Sent(), std::vector<std::string>{Rejected(Peer)});
    EXPECT_TRUE(sessions->made.empty());
    EXPECT_EQ(log.Count("E " + std::string(Prefix) + "{agent-2," + FileUri + "} Respond failed: no download store"), 1u);
    std::vector<boost::system::error_code> results;
    component->AsyncDownloadFile(*Net::HttpUri::Parse(FileUri), "/tmp/unused",
                                 [&](const boost::system::error_code& error, const std::string& type) {
                                     results.push_back(error);
                                     EXPECT_EQ(type, "");
                                 });
    // The download also fails by a posted call, so a caller never sees its handler run before
    // AsyncDownloadFile returns.
    EXPECT_TRUE(results.empty());
    Drain();
    // The code is the one the opener threw, kept from the time of opening and passed to the
    // download's handler.
    EXPECT_EQ(results, std::vector<boost::system::error_code>{
                           boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy)});
    bool offline = false;
    // Builds the proxy by hand over the living component. The edge connection is open, yet the
    // attempt ends with ConnectionNotOpen, so without a store the component treats outgoing
    // connections as if it were offline.
    connector = boost::make_shared<DriftwellDownloadManagerComponent::PeerConnectorProxy>(
        service, boost::weak_ptr<Net::Driftwell::IDriftwellPeerConnector>(component));
    connector->AsyncConnect(*Net::HttpUri::Parse(FileUri), "agent-2",
                            [&](const boost::system::error_code& error,
                                const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) {
                                offline = error == Endpoint::MakeEndpointErrorCode(
                                                       Endpoint::EndpointErrorCode::ConnectionNotOpen);
                            });
    Drain();
    EXPECT_TRUE(offline);
    // The qualified name picks the Stop of this interface. Stopping has to work, and to be
    // reported by IsStopped, even though the store never opened.
    component->Net::IHttpFileDownloadManager::Stop();
    EXPECT_TRUE(component->IsStopped());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
