/*
 * RestSessionApi is run against real HTTPS peers: a local edge service that plays the platform,
 * and nginx with fixed replies. A test scripts the peer with text commands, sends a validate,
 * notify policy or log entry request, waits for the completion through a PendingReply, and passes
 * the reply to the matching Judge function. Sending and judging are separate steps, and a validate
 * reply must be judged with the nonce that its own request returned. Both sides have to know the
 * same guid, password and session for the HMACs to agree.
 */
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/Http/HttpClient.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Support/LocalEdgeService.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ScopedEnvironmentVariable.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Random/IRandomByteGenerator.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Tavrin::EndpointApplication::Session;
using Tavrin::EndpointApplication::SessionMessage;
using Tavrin::Net::HttpClient;
using Tavrin::Net::HttpResponsePtr;
using Tavrin::Net::IHttpClientPtr;
using Tavrin::Net::WebSocketUri;
using Tavrin::RemoteControl::RestSessionApi;
using namespace Tavrin::Testing;

namespace {

const std::string Guid = "6f1c2a9e-3b7d-4c21-9d5e-0a8b7c6d5e4f";
// The edge service is told the same password as sandbox%20password in SetUp. The space makes sure
// that the two spellings meet in the same HMAC key.
const std::string Password = "sandbox password";
const std::string Prefix = "[PeerTest] ";

// Goes through the serialized message because a Session is built from its bytes. The default
// administrator has a space and a slash, which must be escaped to stay within one path segment.
Session MakeSession(const std::string& id, const std::string& key, const std::string& administrator = "Ann Lee/IT")
{
    SessionMessage message;
    message.set_session_id(id);
    message.set_session_key(key);
    message.set_administrator(administrator);
    message.set_notification_policy(Tavrin::EndpointApplication::AskRefuseWithoutUser);
    const std::string bytes = message.SerializeAsString();
    return Session(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));
}

// What a completion handler was given. The nonce stays empty except for validate calls.
struct Reply
{
    boost::system::error_code error;
    HttpResponsePtr response;
    std::string nonce;
};

// A reply that is still on its way; Get() waits for it (at most 60 s).
class PendingReply
{
public:
    Tavrin::Net::HttpResponseHandler Handler()
    {
        // The handler captures the shared promise and not this object, so it may run after the
        // PendingReply is gone. A promise takes one value, so each request needs its own
        // PendingReply.
        std::shared_ptr<std::promise<Reply>> promise = m_shared;
        return [promise](const boost::system::error_code& error, const HttpResponsePtr& response) {
            promise->set_value(Reply{error, response, std::string()});
        };
    }

    RestSessionApi::ValidateReplyHandler ValidateHandler()
    {
        std::shared_ptr<std::promise<Reply>> promise = m_shared;
        return [promise](const boost::system::error_code& error, const HttpResponsePtr& response,
                         const std::string& nonce) { promise->set_value(Reply{error, response, nonce}); };
    }

    Reply Get()
    {
        // On a timeout the test is marked as failed and gets a Reply with a null response, instead
        // of blocking the run.
        if (m_future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "no reply";
            return Reply();
        }
        return m_future.get();
    }

private:
    // Shared with the handler, which may outlive a test that gave up waiting.
    std::shared_ptr<std::promise<Reply>> m_shared = std::make_shared<std::promise<Reply>>();
    // Must come after m_shared, since members are initialized in the order of declaration. Being a
    // shared_future, it can be read more than once.
    std::shared_future<Reply> m_future = m_shared->get_future().share();
};

// One edge service serves the whole suite, while each test gets its own api, client and server
// address. State inside the service outlives a test, so SetUp clears it.
class RestSessionApiPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ProcessLogCapture::Instance();
        // The folder comes first because the service is given its path; teardown deletes them in
        // the reverse order.
        s_folder = new TemporaryDirectory;
        s_edge = new LocalEdgeService(s_folder->String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO);
    }

    static void TearDownTestSuite()
    {
        delete s_edge;
        delete s_folder;
    }

    // Runs after SetUpTestSuite, so the service's port is known. The final true of the address
    // selects TLS; the plain listener test passes false there.
    RestSessionApiPeerTest()
        : api(Guid, Password), client(HttpClient::Create()), server("127.0.0.1", "/tavrin/edge/channel", "",
                                                                    static_cast<std::uint32_t>(s_edge->Port()), true)
    {
    }

    void SetUp() override
    {
        // Set before each test because the configuration is shared by the process and the nginx
        // test puts another CA file under the same key.
        Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey, s_edge->CaFile());
        // Clearing comes before registering, so that sessions and faults of an earlier test are
        // gone and this endpoint is then the one known.
        ASSERT_EQ(s_edge->Ask("rest clear"), "ok");
        ASSERT_EQ(s_edge->Ask("rest agent " + Guid + " sandbox%20password"), "ok");
    }

    Reply Validate(const Session& session)
    {
        PendingReply reply;
        api.SendValidate(client, server, session, Prefix, reply.ValidateHandler());
        return reply.Get();
    }

    // Passes the nonce on from the reply, as the judge has to compute the HMAC for this very
    // request.
    bool Validated(const Session& session)
    {
        const Reply reply = Validate(session);
        return api.JudgeValidateReply(reply.error, reply.response, session, reply.nonce, Prefix);
    }

    // An empty result means that the call failed. The send itself is expected to be accepted even
    // when the reply is not.
    boost::optional<RestSessionApi::NotifyPolicy> Policy(const Session& session)
    {
        PendingReply reply;
        EXPECT_TRUE(api.SendNotifyPolicy(client, server, session, Prefix, reply.Handler()));
        const Reply got = reply.Get();
        return RestSessionApi::JudgeNotifyPolicyReply(got.error, got.response, Prefix);
    }

    bool Logged(const Session& session, const std::string& state, std::int32_t type)
    {
        const boost::optional<std::string> path = api.BuildAddLogEntryPath(session, state, type, Prefix);
        EXPECT_TRUE(path);
        // The path is tested again because EXPECT_TRUE does not stop the function, and an empty
        // optional must not be dereferenced.
        return path && SendPath(*path);
    }

    // Separate from Logged, so that a test can change a built path before sending it.
    bool SendPath(const std::string& path)
    {
        PendingReply reply;
        RestSessionApi::Send(client, server, path, Prefix, reply.Handler());
        const Reply got = reply.Get();
        return RestSessionApi::JudgeAddLogEntryReply(got.error, got.response, Prefix);
    }

    static TemporaryDirectory* s_folder;
    static LocalEdgeService* s_edge;

    RestSessionApi api;
    IHttpClientPtr client;
    WebSocketUri server;
};

TemporaryDirectory* RestSessionApiPeerTest::s_folder = nullptr;
LocalEdgeService* RestSessionApiPeerTest::s_edge = nullptr;

// The session id is sent in lower case while the key keeps its capitals. HMAC digits compare
// without regard to case, but one changed digit is enough for a refusal.
TEST_F(RestSessionApiPeerTest, ValidateAcceptsThePlatformsHmacInEitherCaseAndRefusesAChangedDigit)
{
    const Session session = MakeSession("ABC-Def", "Key-2");
    // The platform knows the id as the endpoint must send it: lower-cased.
    ASSERT_EQ(s_edge->Ask("rest session abc-def Key-2"), "ok");
    EXPECT_TRUE(Validated(session));
    ASSERT_EQ(s_edge->Ask("rest fault validate hmac=lower"), "ok");
    EXPECT_TRUE(Validated(session));
    ASSERT_EQ(s_edge->Ask("rest fault validate hmac=changed"), "ok");
    EXPECT_FALSE(Validated(session));
    // A fault command holds for one reply: with no further command the HMAC is right again and the
    // same session passes.
    EXPECT_TRUE(Validated(session));
    // A session that the platform does not know.
    EXPECT_FALSE(Validated(MakeSession("other", "Key-2")));

    const std::string requests = s_edge->Ask("rest requests");
    // Fixes the order of the path's segments: lower-cased id, key, guid, then the rest.
    EXPECT_NE(requests.find(" /qolmpres/api/session/validate/abc-def/Key-2/" + Guid + "/"), std::string::npos)
        << requests;
}

// Two requests of one api are under way together and their replies arrive in the reverse order. If
// the api kept just the latest nonce, the first reply would be judged by the second one's; the
// crossed checks at the end show that such a mix is refused.
TEST_F(RestSessionApiPeerTest, EachValidateReplyIsCheckedAgainstItsOwnNonce)
{
    const Session session = MakeSession("s1", "k");
    ASSERT_EQ(s_edge->Ask("rest session s1 k"), "ok");
    // The first reply comes after the second.
    ASSERT_EQ(s_edge->Ask("rest fault validate delay=1"), "ok");
    PendingReply first, second;
    api.SendValidate(client, server, session, Prefix, first.ValidateHandler());
    api.SendValidate(client, server, session, Prefix, second.ValidateHandler());
    const Reply late = first.Get();
    const Reply early = second.Get();
    // Without different nonces the crossed checks below could not fail.
    ASSERT_NE(late.nonce, early.nonce);
    EXPECT_TRUE(api.JudgeValidateReply(late.error, late.response, session, late.nonce, Prefix));
    EXPECT_TRUE(api.JudgeValidateReply(early.error, early.response, session, early.nonce, Prefix));
    EXPECT_FALSE(api.JudgeValidateReply(late.error, late.response, session, early.nonce, Prefix));
    EXPECT_FALSE(api.JudgeValidateReply(early.error, early.response, session, late.nonce, Prefix));
}

// The commands are percent-encoded, so %3Cadmin%3E stands for <admin>. The placeholder comes back
// as it is, not replaced by the administrator's name, and the quotes in the last row must survive
// their escaping in JSON.
TEST_F(RestSessionApiPeerTest, NotifyPolicyGivesEachPolicysText)
{
    const Session session = MakeSession("s2", "k");
    const struct
    {
        const char* command;
        int policy;
        const char* text;
    } cases[] = {
        {"rest policy 2 %3Cadmin%3E%20is%20here - ", 2, "<admin> is here"},
        {"rest policy 3 notice May%20%3Cadmin%3E%20connect%3F", 3, "May <admin> connect?"},
        {"rest policy 4 notice Only%20with%20%22yes%22", 4, "Only with \"yes\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.policy);
        ASSERT_EQ(s_edge->Ask(c.command), "ok");
        const boost::optional<RestSessionApi::NotifyPolicy> policy = Policy(session);
        // Stops here when the call failed, as the next lines dereference the result.
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->policy, c.policy);
        EXPECT_EQ(policy->text, c.text);
    }
}

// Three entries of type 2 are sent as built. A fourth has type 1, which tells it apart in the
// platform's list, and a changed signature.
TEST_F(RestSessionApiPeerTest, StatusEntriesReachThePlatformSigned)
{
    const Session session = MakeSession("ABC-Def", "k", "Ann Lee/IT");
    EXPECT_TRUE(Logged(session, "started", 2));
    EXPECT_TRUE(Logged(session, "active", 2));
    EXPECT_TRUE(Logged(session, "ended", 2));
    // An entry whose HMAC does not match is refused by the platform.
    std::string forged = *api.BuildAddLogEntryPath(session, "ended", 1, Prefix);
    // The HMAC ends the path. Its last digit becomes A, or B if it was A already, so it differs in
    // each case and is still a hex digit.
    forged[forged.size() - 1] = forged[forged.size() - 1] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(SendPath(forged));

    const std::string entries = s_edge->Ask("rest entries");
    std::istringstream words(entries);
    std::vector<std::string> list;
    for (std::string word; words >> word;)
        list.push_back(word);
    // "ok" and four entries. Splitting at spaces works because the administrator's space arrives
    // as %20.
    ASSERT_EQ(list.size(), 5u) << entries;
    EXPECT_EQ(list[0], "ok");
    const std::string signedBy = ",admin=Ann%20Lee%2FIT,guid=" + Guid + ",type=";
    // A search backwards from position 0 can match at the start alone, so a result of 0 means that
    // the entry begins with this text. The text stops at the nonce, whose value is not known
    // beforehand.
    EXPECT_EQ(list[1].rfind("session=abc-def,state=started" + signedBy + "2,nonce=", 0), 0u) << list[1];
    EXPECT_EQ(list[2].rfind("session=abc-def,state=active" + signedBy + "2,nonce=", 0), 0u) << list[2];
    EXPECT_EQ(list[3].rfind("session=abc-def,state=ended" + signedBy + "2,nonce=", 0), 0u) << list[3];
    for (std::size_t i = 1; i <= 3; ++i)
        EXPECT_NE(list[i].find(",hmac=good"), std::string::npos) << list[i];
    // The platform lists the refused entry too, marked as bad, which shows that the request
    // arrived and was turned down for its HMAC.
    EXPECT_NE(list[4].find(",type=1,"), std::string::npos);
    EXPECT_NE(list[4].find(",hmac=bad"), std::string::npos);
}

// Each kind of call must look at the HTTP status before it believes a body that says success.
TEST_F(RestSessionApiPeerTest, RegressionAFailureStatusWithASuccessBodyFailsEveryCall)
{
    const Session session = MakeSession("s3", "k");
    ASSERT_EQ(s_edge->Ask("rest session s3 k"), "ok");
    ASSERT_EQ(s_edge->Ask("rest fault all status=500"), "ok");
    const Reply reply = Validate(session);
    ASSERT_TRUE(reply.response);
    EXPECT_EQ(reply.response->GetStatusCode(), 500u);
    // The body is the good one, with the right HMAC.
    EXPECT_NE(reply.response->GetContent().find(api.ComputeHmac(Guid + "&k&s3&" + reply.nonce)), std::string::npos);
    EXPECT_FALSE(api.JudgeValidateReply(reply.error, reply.response, session, reply.nonce, Prefix));
    EXPECT_FALSE(Policy(session));
    EXPECT_FALSE(Logged(session, "started", 1));
    // The next replies are whole again.
    EXPECT_TRUE(Validated(session));
}

// With TLS switched off in the address, the calls must fail before a connection is opened, since
// their paths carry the session key. The listener is there to notice any attempt.
TEST_F(RestSessionApiPeerTest, RegressionNothingReachesAPlainListener)
{
    // A listener that the endpoint would reach over plain HTTP.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0, so the system picks a free one, and getsockname below reads which it
    // was.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    server = WebSocketUri("127.0.0.1", "/tavrin/edge/channel", "", ntohs(address.sin_port), false);

    const Session session = MakeSession("s4", "k");
    const Reply validate = Validate(session);
    // The refusal arrives through the completion handler like any other result, so a caller has
    // one path for failures.
    EXPECT_EQ(validate.error, boost::system::errc::protocol_not_supported);
    EXPECT_FALSE(Policy(session));
    EXPECT_FALSE(Logged(session, "started", 1));
    // Every completion has run: a connection would be waiting by now.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

// Each proxy variable points at a loopback port picked as free, so a call that followed one of
// them would fail to connect.
TEST_F(RestSessionApiPeerTest, CallsGoDirectWhateverTheProxySettings)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    ScopedEnvironmentVariable https("https_proxy", closed);
    ScopedEnvironmentVariable upper("HTTPS_PROXY", closed);
    ScopedEnvironmentVariable all("all_proxy", closed);
    // An inherited exemption for loopback addresses would let the calls succeed even if the proxy
    // settings were followed, so both spellings get no value.
    ScopedEnvironmentVariable none("no_proxy", nullptr);
    ScopedEnvironmentVariable noneUpper("NO_PROXY", nullptr);
    const Session session = MakeSession("s5", "k");
    ASSERT_EQ(s_edge->Ask("rest session s5 k"), "ok");
    EXPECT_TRUE(Validated(session));
    EXPECT_TRUE(Policy(session));
    EXPECT_TRUE(Logged(session, "active", 1));
}

// ---------------------------------------------------------------------------------
// Fixed replies from nginx.

// Always the same bytes, so that nginx can hold the validate reply's HMAC.
class ZeroBytes : public Tavrin::Utility::IRandomByteGenerator
{
public:
    void Generate(void* buffer, std::size_t size) override { std::memset(buffer, 0, size); }
};

// Each row is one way to answer, and all three calls are made against it. The replies are written
// into the nginx configuration beforehand, which works because the nonce is fixed.
TEST(RestSessionApiNginxPeerTest, RepliesAreJudgedByStatusMediaTypeAndContent)
{
    ProcessLogCapture::Instance();
    const RestSessionApi api(Guid, Password, boost::make_shared<ZeroBytes>());
    // The nonce that the api makes from zero bytes. The HMACs below are computed with it before
    // any request is sent.
    const std::string nonce(24, '0');
    struct Row
    {
        const char* name;
        int status;
        const char* contentType;
        // Raw JSON text, inserted without quotes, so that a row can give a boolean, a number or a
        // string.
        const char* success;
        bool gzip;
        // Concerns the notify policy reply alone: its data is an object when set, otherwise an
        // array with one object.
        bool dataObject;
        bool validated;
        int policy; // -2: the call fails
        bool stored;
    };
    // A charset parameter is accepted, but application/jsonp is not, although it begins with the
    // right media type. A success of 1 counts as true and "yes" does not. In the last row the call
    // succeeds but its data is no array, which gives policy -1 and not the -2 of a failed call.
    const Row rows[] = {
        {"r500", 500, "application/json", "true", false, false, false, -2, false},
        {"html", 200, "text/html", "true", false, false, false, -2, false},
        {"jsonp", 200, "application/jsonp", "true", false, false, false, -2, false},
        {"charset", 200, "application/json; charset=utf-8", "true", false, false, true, 2, true},
        {"gzip", 200, "application/json", "true", true, false, true, 2, true},
        {"one", 200, "application/json", "1", false, false, true, 2, true},
        {"yes", 200, "application/json", "\"yes\"", false, false, false, -2, false},
        {"object", 200, "application/json", "true", false, true, true, -1, true},
    };
    std::ostringstream locations;
    for (const Row& row : rows)
    {
        // The row's name is both key and session id, so each row has its own URLs and its own
        // HMAC.
        const std::string hmac = api.ComputeHmac(Guid + "&" + row.name + "&" + row.name + "&" + nonce);
        // nginx takes the media type of a returned text from default_type. The minimum length of 0
        // makes it compress even these short bodies.
        const std::string common = std::string(" default_type \"") + row.contentType + "\";" +
                                   (row.gzip ? " gzip on; gzip_types application/json; gzip_min_length 0;" : "") +
                                   " return " + std::to_string(row.status) + " '";
        const std::string ok = std::string("{\"success\":") + row.success;
        // In the validate and log entry paths the name is followed by more segments, so those
        // patterns end in a slash. In the notify policy path the session is the last segment, so
        // that pattern is closed with $.
        locations << "    location ~ ^/qolmpres/api/session/validate/" << row.name << "/ {" << common << ok
                  << ",\"data\":{\"result\":\"" << hmac << "\"}}'; }\n"
                  << "    location ~ ^/qolmpres/api/session/notifypolicy/[^/]+/" << row.name << "$ {" << common << ok
                  << ",\"data\":"
                  << (row.dataObject ? "{\"remoteControlNotify\":2,\"notifyText\":\"N\"}"
                                     : "[{\"remoteControlNotify\":2,\"notifyText\":\"N\"}]")
                  << "}'; }\n"
                  << "    location ~ ^/qolmpres/api/session/addlogentry/" << row.name << "/ {" << common << ok
                  << ",\"data\":{\"success\":true}}'; }\n";
    }
    TemporaryDirectory folder;
    TestCertificates certificates(folder.String());
    // The locations must be complete by now, as they are handed over here. The folder and
    // certificates are declared earlier and so outlive the server that uses them.
    NginxPeer nginx(certificates, locations.str());
    // Replaces the CA file for the whole process, so the client accepts this server's certificate.
    Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey, certificates.CaFile());
    const IHttpClientPtr client = HttpClient::Create();
    const WebSocketUri server("127.0.0.1", "/tavrin/edge/channel", "", nginx.httpsPort, true);

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SessionMessage message;
        message.set_session_id(row.name);
        message.set_session_key(row.name);
        message.set_notification_policy(Tavrin::EndpointApplication::NotifyOnly);
        const std::string bytes = message.SerializeAsString();
        const Session session(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));

        PendingReply validate;
        api.SendValidate(client, server, session, Prefix, validate.ValidateHandler());
        const Reply validated = validate.Get();
        ASSERT_TRUE(validated.response);
        EXPECT_EQ(validated.response->GetStatusCode(), static_cast<std::uint32_t>(row.status));
        // The header shows that the body really was compressed on the way, so a passed check means
        // that it was unpacked before being judged.
        if (row.gzip)
        {
            const auto encoding = validated.response->GetHeaders().find("Content-Encoding");
            ASSERT_NE(encoding, validated.response->GetHeaders().end());
            EXPECT_EQ(encoding->second, "gzip");
        }
        EXPECT_EQ(api.JudgeValidateReply(validated.error, validated.response, session, validated.nonce, Prefix),
                  row.validated);

        PendingReply notify;
        ASSERT_TRUE(api.SendNotifyPolicy(client, server, session, Prefix, notify.Handler()));
        const Reply notified = notify.Get();
        const boost::optional<RestSessionApi::NotifyPolicy> policy =
            RestSessionApi::JudgeNotifyPolicyReply(notified.error, notified.response, Prefix);
        // An absent result is turned into -2, which keeps a failed call apart from a successful
        // one that yields policy -1.
        EXPECT_EQ(policy ? policy->policy : -2, row.policy);

        PendingReply log;
        RestSessionApi::Send(client, server, *api.BuildAddLogEntryPath(session, "active", 1, Prefix), Prefix,
                             log.Handler());
        const Reply logged = log.Get();
        // In the rows that expect false the body still has data.success set to true, so the
        // refusal comes from the status, the media type or the outer success value.
        EXPECT_EQ(RestSessionApi::JudgeAddLogEntryReply(logged.error, logged.response, Prefix), row.stored);
    }
}

} // namespace
