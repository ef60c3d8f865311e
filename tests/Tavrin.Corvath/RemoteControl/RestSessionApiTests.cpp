/*
 * Checks how REST calls for session validation, notify policy and activity logging are built,
 * refused and judged, without a network. The fixture gives the object under test a counting random
 * source and a fake HTTP client. Accepted requests land in that client's call list, while refusals
 * reach their handler only after posted work has been run. Replies are made by hand and passed
 * straight to the judging functions, so a session and a nonce are what tie a reply to its request.
 * Log lines collect in one shared capture that no test here empties, so a log check shows that a
 * line was written, not which call wrote it.
 */
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Support/FakeRandomByteGenerator.h"
#include "Support/ProcessLogCapture.h"
#include "Tavrin.Corvath/RemoteControl/FakeHttpClient.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Threading/ILockable.h"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

using Tavrin::EndpointApplication::Session;
using Tavrin::EndpointApplication::SessionMessage;
using Tavrin::Net::WebSocketUri;
using Tavrin::RemoteControl::RestSessionApi;
using Tavrin::Testing::FakeHttpClient;
using Tavrin::Testing::FakeRandomByteGenerator;
using Tavrin::Testing::ProcessLogCapture;

namespace {

// These values are baked into the literal paths and HMAC digests below. Changing the Guid or the
// Password means computing those digests again.
const std::string Guid = "6f1c2a9e";
const std::string Password = "sandbox-password";
const std::string Prefix = "[Test] ";
// The bytes 0 to 11 in upper-case hex, which is what the fake generator yields on its first draw.
// A later draw goes on from byte 12, so a test may expect this value only from the first request
// its fixture makes.
const std::string FirstNonce = "000102030405060708090A0B";
const std::string Json = "application/json";

// Goes through serialized bytes because that is the form Session is constructed from here. The
// default policy of 2 is one for which a notify policy request is sent; with 1 the sender
// declines.
Session MakeSession(const std::string& id, const std::string& key, const std::string& administrator = "",
                    int policy = 2)
{
    SessionMessage message;
    message.set_session_id(id);
    message.set_session_key(key);
    message.set_administrator(administrator);
    message.set_notification_policy(static_cast<Tavrin::EndpointApplication::Policy>(policy));
    // Kept in a local so that the pointer and the size below describe the same buffer and it stays
    // alive while the Session is constructed.
    const std::string bytes = message.SerializeAsString();
    return Session(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));
}

// Refusals are posted rather than delivered inside the call, so a test has to run this before it
// looks at what a handler recorded.
void RunPosted()
{
    Tavrin::Testing::Drain(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService());
}

// Separates a refused request from a sent one. The fake client gives no answer, so completed stays
// false for a request that went out, and its nonce is then read from the path.
struct ValidateOutcome
{
    bool completed = false;
    boost::system::error_code error;
    std::string nonce;
};

class RestSessionApiTest : public ::testing::Test
{
protected:
    // Asks for the capture before the first test, so that it is there by the time the code under
    // test writes a log line.
    static void SetUpTestSuite() { ProcessLogCapture::Instance(); }

    RestSessionApiTest()
        : nonces(boost::make_shared<FakeRandomByteGenerator>()), api(Guid, Password, nonces),
          client(boost::make_shared<FakeHttpClient>()), server("edge.example", "/tavrin/edge/channel", "", 0, true)
    {
    }

    // Sends validate; the outcome fills in when the completion runs.
    std::shared_ptr<ValidateOutcome> Validate(const Session& session, const WebSocketUri& to)
    {
        // Shared with the handler, which may still hold it after this function has returned; a
        // reference to a local would dangle then.
        const std::shared_ptr<ValidateOutcome> outcome = std::make_shared<ValidateOutcome>();
        api.SendValidate(client, to, session, Prefix,
                         [outcome](const boost::system::error_code& error, const Tavrin::Net::HttpResponsePtr&,
                                   const std::string& nonce) {
                             outcome->completed = true;
                             outcome->error = error;
                             outcome->nonce = nonce;
                         });
        // After this, a refused request has completed with its error. One that reached the client
        // has not, and that difference decides below whether the nonce is taken from the latest
        // path.
        RunPosted();
        // The fake client answers nothing: the nonce is the path's last segment.
        if (!outcome->completed && !client->calls.empty())
            outcome->nonce = client->Path(client->calls.size() - 1).substr(client->Path(client->calls.size() - 1).rfind('/') + 1);
        return outcome;
    }

    // Judges a reply whose transfer had no error. No request has to be sent first, since the
    // session and the nonce are passed in. The default nonce suits only replies signed with
    // FirstNonce.
    bool JudgeValidate(std::uint32_t status, const std::string& contentType, const std::string& content,
                       const Session& session, const std::string& nonce = FirstNonce)
    {
        return api.JudgeValidateReply(boost::system::error_code(),
                                      FakeHttpClient::MakeResponse(status, contentType, content), session, nonce,
                                      Prefix);
    }

    // Signs the session id exactly as the message holds it. For a session with capitals, such as
    // "ABC-Def", callers pass a second session with the id already in lower case, because that is
    // the form the judge signs.
    std::string ValidateHmac(const Session& session, const std::string& nonce)
    {
        return api.ComputeHmac(Guid + "&" + session.GetMessage().session_key() + "&" +
                               session.GetMessage().session_id() + "&" + nonce);
    }

    // The result goes in without JSON escaping, so it must not hold quotes or backslashes. Hex
    // digests meet that.
    std::string ValidateReply(const std::string& result)
    {
        return R"({"success":true,"data":{"result":")" + result + R"("}})";
    }

    bool Logged(const std::string& line) { return ProcessLogCapture::Instance().Count(line) > 0; }

    // Whether a line begins with start and holds part after it.
    bool Logged(const std::string& start, const std::string& part)
    {
        // A line shorter than start compares unequal, so it is passed over. The search for part
        // begins behind start, so text inside start cannot count as a match for it.
        for (const std::string& line : ProcessLogCapture::Instance().Lines())
            if (line.compare(0, start.size(), start) == 0 && line.find(part, start.size()) != std::string::npos)
                return true;
        return false;
    }

    // An empty part is found right behind start, even when the line ends there, so the start alone
    // decides.
    bool LoggedStartingWith(const std::string& start) { return Logged(start, ""); }

    // Must stay declared before api: members are initialized in declaration order, and the
    // constructor hands this pointer to api. The fixture keeps its own share to read the sizes
    // that were requested.
    boost::shared_ptr<FakeRandomByteGenerator> nonces;
    RestSessionApi api;
    // Calls pile up for the whole test, so a test that counts them per round has to clear the list
    // itself.
    boost::shared_ptr<FakeHttpClient> client;
    // A secure address with port 0, which yields a request URL without a port. The channel path
    // given here does not appear in the REST URLs; only the host is taken over.
    WebSocketUri server;
};

// ---------------------------------------------------------------------------------
// Requests.

TEST_F(RestSessionApiTest, RequestsAreHttpsGetsToTheChannelServerWithoutProxyLookup)
{
    // The capitals tell the two values apart: the id must arrive as "abc-def", while the key must
    // arrive unchanged as "Key-2".
    const Session session = MakeSession("ABC-Def", "Key-2", "Ann Lee/IT", 2);
    ASSERT_TRUE(Validate(session, server));
    // A different host with an explicit port shows that the address comes from the server argument
    // of each call. The empty handler is enough because the fake client never answers.
    ASSERT_TRUE(api.SendNotifyPolicy(client, WebSocketUri("10.1.2.3", "/x", "", 8443, true), session, Prefix,
                                     Tavrin::Net::HttpResponseHandler()));
    // An assertion that ends the test, because the list is indexed further down.
    ASSERT_EQ(client->calls.size(), 2u);
    for (const FakeHttpClient::Call& call : client->calls)
    {
        EXPECT_EQ(call.request.GetMethod(), Tavrin::Net::HttpMethod::GET);
        EXPECT_FALSE(call.request.GetDiscoverProxy());
        EXPECT_TRUE(call.request.GetUri().IsSecure());
        EXPECT_EQ(call.request.GetUri().GetQuery(), "");
        EXPECT_EQ(call.request.GetContent(), "");
    }
    EXPECT_EQ(client->calls[0].request.GetUri().ToString(),
              "https://edge.example/qolmpres/api/session/validate/abc-def/Key-2/6f1c2a9e/" + FirstNonce);
    // This path carries the Guid before the key, the reverse of the validate path, and has neither
    // session id nor nonce.
    EXPECT_EQ(client->calls[1].request.GetUri().ToString(),
              "https://10.1.2.3:8443/qolmpres/api/session/notifypolicy/6f1c2a9e/Key-2");
    EXPECT_TRUE(Logged("D [Test] Calling session validate API: \"/qolmpres/api/session/validate/abc-def/Key-2/6f1c2a9e/" +
                       FirstNonce + "\""));
    EXPECT_TRUE(Logged("D [Test] Calling notify policy API: \"/qolmpres/api/session/notifypolicy/6f1c2a9e/Key-2\""));
}

TEST_F(RestSessionApiTest, NotifyPolicyIsNotAskedWhenNobodyIsToBeTold)
{
    // Policy 1 means no request, and the false result tells the caller that no handler call will
    // follow. A session made from an empty buffer is treated the same way.
    EXPECT_FALSE(api.SendNotifyPolicy(client, server, MakeSession("a", "b", "", 1), Prefix,
                                      Tavrin::Net::HttpResponseHandler()));
    EXPECT_FALSE(api.SendNotifyPolicy(client, server, Session(Tavrin::Utility::ConstBufferDescriptor()), Prefix,
                                      Tavrin::Net::HttpResponseHandler()));
    EXPECT_TRUE(client->calls.empty());
}

TEST_F(RestSessionApiTest, AddLogEntryPathEncodesTheAdministratorAndSignsItUnencoded)
{
    // The space and the slash in the name become %20 and %2F, so the name stays a single path
    // segment. The signature covers the raw name, so encoding before signing would give another
    // digest. The level 2 enters both the path and the signed text as a decimal number.
    const boost::optional<std::string> path =
        api.BuildAddLogEntryPath(MakeSession("ABC-Def", "k", "Ann Lee/IT"), "started", 2, Prefix);
    ASSERT_TRUE(path);
    // HMAC-SHA-256 of "abc-def&started&Ann Lee/IT&6f1c2a9e&2&000102030405060708090A0B"
    // under "sandbox-password".
    EXPECT_EQ(*path, "/qolmpres/api/session/addlogentry/abc-def/started/Ann%20Lee%2FIT/6f1c2a9e/2/" + FirstNonce +
                         "/0D6D1F11AB82FC6AFE98E2AC4A80C070F7E0DA4E0E1B6AE0F90494A4CDB42594");
}

TEST_F(RestSessionApiTest, ValidateHmacIsOverGuidKeyLowerCasedIdAndNonce)
{
    // HMAC-SHA-256 of "6f1c2a9e&key-2&abc-def&000102030405060708090A0B".
    const Session session = MakeSession("ABC-Def", "key-2");
    // Ties the HMAC to a literal digest. The other validation tests sign their replies with the
    // same function they test, so they would still pass if the signed text changed on both sides
    // at once.
    EXPECT_EQ(ValidateHmac(MakeSession("abc-def", "key-2"), FirstNonce),
              "6C2A14AF840B5563AF548806F3B0A58918B39251AD947D03BE1C486433EEA933");
    // The session here holds "ABC-Def", yet the digest made over "abc-def" is accepted, which
    // shows that the judge lower-cases the id before it signs.
    EXPECT_TRUE(JudgeValidate(200, Json, ValidateReply("6C2A14AF840B5563AF548806F3B0A58918B39251AD947D03BE1C486433EEA933"),
                              session));
}

TEST_F(RestSessionApiTest, RegressionNoncesComeFromTheCryptographicGenerator)
{
    // The cast gives null for any other generator type, so this fails if the factory starts to
    // return a different source.
    EXPECT_TRUE(dynamic_cast<Tavrin::Utility::CryptographicRandomByteGenerator*>(
        RestSessionApi::CreateNonceGenerator().get()));

    // Every request draws 12 bytes of its own from the source it was given.
    const Session session = MakeSession("a", "b");
    const auto first = Validate(session, server);
    const auto second = Validate(session, server);
    // Building a log entry path draws a nonce too but sends nothing. That makes three draws
    // against two recorded calls.
    ASSERT_TRUE(api.BuildAddLogEntryPath(session, "active", 1, Prefix));
    EXPECT_EQ(nonces->requests, (std::vector<std::size_t>{12, 12, 12}));
    EXPECT_EQ(first->nonce, FirstNonce);
    // The second draw covers bytes 12 to 23, which is 0C to 17 in hex: 12 bytes give 24 digits.
    EXPECT_EQ(second->nonce, "0C0D0E0F1011121314151617");
    EXPECT_EQ(client->Path(1), "/qolmpres/api/session/validate/a/b/6f1c2a9e/0C0D0E0F1011121314151617");

    // Without a source of its own the object draws from the cryptographic one.
    RestSessionApi plain(Guid, Password);
    // The nonce and the digest behind it cannot be predicted here, so only the fixed segments
    // before them are compared.
    const boost::optional<std::string> path = plain.BuildAddLogEntryPath(session, "active", 1, Prefix);
    ASSERT_TRUE(path);
    EXPECT_NE(path->find("/6f1c2a9e/1/"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// Faults of the requests.

TEST_F(RestSessionApiTest, RegressionPeerValuesThatWouldChangeThePathAreRefused)
{
    // Accepted are ASCII letters, digits and the marks - . _ ~, as well as the empty value. The
    // segments "." and ".." are refused because they navigate within a path, while "..." and
    // "a..b" are ordinary names. "%2F" is refused instead of being encoded a second time.
    const struct
    {
        const char* value;
        bool fits;
    } values[] = {
        {"abc", true},      {"ABC-def_1.2~x", true}, {"", true},       {"...", true},     {"a..b", true},
        {"a/b", false},     {"a?b", false},         {"a#b", false},   {"..", false},     {".", false},
        {"a b", false},     {"%2F", false},         {"a\nb", false},  {"\xC3\xA4", false}, {"a&b", false},
        {"a;b", false},     {"a\\b", false},
    };
    for (const auto& v : values)
    {
        SCOPED_TRACE(std::string("value \"") + v.value + "\"");
        for (const bool asId : {true, false})
        {
            SCOPED_TRACE(asId ? "as the session id" : "as the session key");
            // Without this, the count below would include requests from earlier rounds.
            client->calls.clear();
            const Session session = asId ? MakeSession(v.value, "key") : MakeSession("id", v.value);
            const auto validate = Validate(session, server);
            // Has to be checked before the notify policy call below, which may add a request of
            // its own.
            EXPECT_EQ(client->calls.size(), v.fits ? 1u : 0u);
            if (!v.fits)
            {
                EXPECT_TRUE(validate->completed);
                EXPECT_EQ(validate->error, boost::system::errc::invalid_argument);
            }
            bool refused = false;
            // The result is true even for a key that gets refused, since it promises a handler
            // call and not a request on the wire. The error then arrives through the handler.
            EXPECT_TRUE(api.SendNotifyPolicy(
                client, server, session, Prefix,
                [&refused](const boost::system::error_code& error, const Tavrin::Net::HttpResponsePtr&) {
                    refused = error == boost::system::errc::invalid_argument;
                }));
            RunPosted();
            // Notify policy does not carry the session id.
            EXPECT_EQ(refused, !v.fits && !asId);
            const boost::optional<std::string> path = api.BuildAddLogEntryPath(session, "active", 1, Prefix);
            // The log entry path holds the id but not the key. So "a/b" as the id gives no path,
            // while "a/b" as the key still does.
            EXPECT_EQ(static_cast<bool>(path), v.fits || !asId);
        }
    }

    // A session id that would read as an option of the host's command line; the
    // key may begin so.
    client->calls.clear();
    EXPECT_EQ(Validate(MakeSession("-x", "key"), server)->error, boost::system::errc::invalid_argument);
    EXPECT_FALSE(api.BuildAddLogEntryPath(MakeSession("--session", "key"), "active", 1, Prefix));
    // A nonce of 24 digits shows that the request went out, since the helper reads it from the
    // recorded path.
    EXPECT_TRUE(Validate(MakeSession("x", "-key"), server)->nonce.size() == 24);
    // Only the request with the key "-key" got through; the one with the id "-x" added nothing.
    EXPECT_EQ(client->calls.size(), 1u);
    EXPECT_TRUE(Logged("E [Test] Refused a REST request: the session id \"-x\" may not go into a path"));
    // This line stems from the table above. The newline in the id is written as \x0A, so the entry
    // stays on one line.
    EXPECT_TRUE(Logged("E [Test] Refused a REST request: the session id \"a\\x0Ab\" may not go into a path"));
}

TEST_F(RestSessionApiTest, RegressionNothingGoesOverPlainHttp)
{
    const WebSocketUri plain("edge.example", "/tavrin/edge/channel", "", 8080, false);
    const Session session = MakeSession("id", "key");
    const auto validate = Validate(session, plain);
    std::vector<boost::system::error_code> errors;
    // Serves two calls, so the number of recorded errors also shows that each of them completed
    // exactly once. A refusal comes with a null response.
    const Tavrin::Net::HttpResponseHandler record = [&errors](const boost::system::error_code& error,
                                                              const Tavrin::Net::HttpResponsePtr& response) {
        EXPECT_FALSE(response);
        errors.push_back(error);
    };
    EXPECT_TRUE(api.SendNotifyPolicy(client, plain, session, Prefix, record));
    const boost::optional<std::string> path = api.BuildAddLogEntryPath(session, "ended", 1, Prefix);
    // Building the path does not involve the server address, so it succeeds here; the refusal is
    // made by Send.
    ASSERT_TRUE(path);
    RestSessionApi::Send(client, plain, *path, Prefix, record);
    // Checked before the posted work runs. Callers may rely on the handler not being entered while
    // they are still inside the call.
    EXPECT_TRUE(errors.empty()) << "completed inside the call";
    RunPosted();
    EXPECT_TRUE(client->calls.empty());
    EXPECT_TRUE(validate->completed);
    EXPECT_EQ(validate->error, boost::system::errc::protocol_not_supported);
    // One error from the notify policy call and one from Send. The validate call reports through
    // its own outcome.
    EXPECT_EQ(errors, (std::vector<boost::system::error_code>(
                          2, boost::system::errc::make_error_code(boost::system::errc::protocol_not_supported))));
    EXPECT_TRUE(Logged("E [Test] Refused a REST request over plain HTTP to edge.example:8080"));
}

// A ctype facet that lower-cases "I" as Turkish does, into a dotless i (here '1').
class DotlessLowerCase : public std::ctype<char>
{
protected:
    char do_tolower(char c) const override { return c == 'I' ? '1' : std::ctype<char>::do_tolower(c); }
    // The range form is a virtual function of its own. Without this override, code that lowers a
    // whole string at once could bypass the single-character one. It returns high, as the facet
    // interface demands.
    const char* do_tolower(char* low, const char* high) const override
    {
        for (; low < high; ++low)
            *low = do_tolower(*low);
        return high;
    }
};

TEST_F(RestSessionApiTest, RegressionSessionIdIsLowerCasedInAsciiWhateverTheLocale)
{
    // The locale takes ownership of the facet, so nothing deletes it here. The facet replaces the
    // standard one because it inherits the id of std::ctype<char>.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DotlessLowerCase));
    const Session session = MakeSession("ID-IX", "KEY");
    Validate(session, server);
    const boost::optional<std::string> path = api.BuildAddLogEntryPath(session, "active", 1, Prefix);
    const std::string hmac = ValidateHmac(MakeSession("id-ix", "KEY"), FirstNonce);
    const bool validated = JudgeValidate(200, Json, ValidateReply(hmac), session);
    // Restored before the first check, because a failing ASSERT leaves the function at once and
    // would leave this locale in force for later tests. The results are gathered above for the
    // same reason.
    std::locale::global(previous);

    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(client->Path(0), "/qolmpres/api/session/validate/id-ix/KEY/6f1c2a9e/" + FirstNonce);
    ASSERT_TRUE(path);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The nonce and the digest that follow are left out.
    EXPECT_EQ(path->rfind("/qolmpres/api/session/addlogentry/id-ix/active/", 0), 0u);
    EXPECT_TRUE(validated);
}

// ---------------------------------------------------------------------------------
// Replies.

TEST_F(RestSessionApiTest, RegressionAReplyOtherThan200FailsEveryCall)
{
    const Session session = MakeSession("id", "key");
    const std::string goodValidate = ValidateReply(ValidateHmac(session, FirstNonce));
    const auto http500 = Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(500);
    // 201 and 302 stand beside 500 to show that only 200 counts, not just the absence of an error
    // status. The bodies are ones that would otherwise pass, so the status alone causes the
    // failure.
    for (const std::uint32_t status : {500u, 201u, 302u})
    {
        SCOPED_TRACE(status);
        EXPECT_FALSE(JudgeValidate(status, Json, goodValidate, session));
        EXPECT_FALSE(RestSessionApi::JudgeNotifyPolicyReply(
            boost::system::error_code(),
            FakeHttpClient::MakeResponse(status, Json,
                                         R"({"success":true,"data":[{"remoteControlNotify":2,"notifyText":"t"}]})"),
            Prefix));
        EXPECT_FALSE(RestSessionApi::JudgeAddLogEntryReply(
            boost::system::error_code(),
            FakeHttpClient::MakeResponse(status, Json, R"({"success":true,"data":{"success":true}})"), Prefix));
    }
    // The error's message and its category with the number follow on a second line of the same log
    // entry.
    const std::string suffix = "\n" + http500.message() + " (http_status:500)";
    EXPECT_TRUE(Logged("E [Test] REST call to session validation failed" + suffix));
    EXPECT_TRUE(Logged("E [Test] REST call to get notify policy failed" + suffix));
    EXPECT_TRUE(Logged("E [Test] Failed to log activity" + suffix));
    // The same replies with 200 pass.
    EXPECT_TRUE(JudgeValidate(200, Json, goodValidate, session));
}

TEST_F(RestSessionApiTest, ValidateReplyIsJudgedStepByStep)
{
    const Session session = MakeSession("ABC-Def", "key-2");
    const std::string hmac = ValidateHmac(MakeSession("abc-def", "key-2"), FirstNonce);
    std::string changed = hmac;
    // Picks a digit that is sure to differ from the one in place, whatever the digest is.
    changed[10] = changed[10] == '0' ? '1' : '0';
    std::string lower = hmac;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In each row, logged is how the log line must begin and then is text that must follow later
    // in it. An empty logged skips the log check. Digests match in either case of letters but need
    // all 64 digits, so 63 and 65 digits fail. For success, 1 counts as true and "yes" does not.
    const struct
    {
        const char* name;
        std::string contentType;
        std::string content;
        bool validated;
        std::string logged;
        std::string then = "";
    } cases[] = {
        {"upper case", Json, ValidateReply(hmac), true, ""},
        {"lower case", Json, ValidateReply(lower), true, ""},
        {"mixed case", Json, ValidateReply(lower.substr(0, 32) + hmac.substr(32)), true, ""},
        {"one digit changed", Json, ValidateReply(changed), false,
         "E [Test] REST session validation failed due to HMAC mismatch, HMAC: " + hmac + ", content: " +
             ValidateReply(changed)},
        {"one digit short", Json, ValidateReply(hmac.substr(1)), false, "E [Test] REST session validation failed due"},
        {"one digit more", Json, ValidateReply(hmac + "0"), false, "E [Test] REST session validation failed due"},
        {"success false", Json, R"({"success":false,"data":{"result":")" + hmac + "\"}}", false,
         "E [Test] REST session validation indicated failure: {\"success\":false"},
        {"success yes", Json, R"({"success":"yes","data":{"result":")" + hmac + "\"}}", false,
         "E [Test] REST session validation indicated failure"},
        {"success 1", Json, R"({"success":1,"data":{"result":")" + hmac + "\"}}", true, ""},
        {"no data.result", Json, R"({"success":true,"data":{"other":1}})", false,
         "E [Test] REST session validation result contained no data.result: {\"success\":true"},
        {"data as an escaped string (the platform's form)", Json,
         R"({"success":true,"data":"{\"result\":\")" + hmac + R"(\"}"})", true, ""},
        {"not JSON", Json, "<html>", false, "E [Test] Parsing of content as JSON failed: <html>\n", ""},
        {"text/html", "text/html", ValidateReply(hmac), false,
         "E [Test] Parsing of content as JSON failed: " + ValidateReply(hmac) + "\n",
         "\nUnexpected Content-Type returned from REST session validation call: text/html, Content: " +
             ValidateReply(hmac)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeValidate(200, c.contentType, c.content, session), c.validated);
        if (!c.logged.empty())
        {
            EXPECT_TRUE(Logged(c.logged, c.then));
        }
    }
}

TEST_F(RestSessionApiTest, EachValidateReplyIsCheckedAgainstTheNonceOfItsOwnRequest)
{
    const Session one = MakeSession("one", "k");
    const Session two = MakeSession("two", "k");
    const auto first = Validate(one, server);
    const auto second = Validate(two, server);
    ASSERT_NE(first->nonce, second->nonce);
    // Signed for the first request after the second one was already sent. It still passes with its
    // own nonce, so the judge must not fall back on the latest nonce drawn.
    const std::string firstReply = ValidateReply(ValidateHmac(one, first->nonce));
    EXPECT_TRUE(JudgeValidate(200, Json, firstReply, one, first->nonce));
    EXPECT_FALSE(JudgeValidate(200, Json, firstReply, one, second->nonce));
    // Both sessions share the key "k", so the differing id alone makes this fail.
    EXPECT_FALSE(JudgeValidate(200, Json, firstReply, two, first->nonce));
}

TEST_F(RestSessionApiTest, NotifyPolicyReplyGivesThePolicyAndItsText)
{
    // A policy of -1 means that the call succeeded but gave no usable policy, which callers must
    // tell apart from a failed call. The text comes from notifyText for policy 2 and from askText
    // for 3 and 4; policy 1 has none. The quoted "4" is read as a number, whereas 3.0 is not.
    const struct
    {
        const char* name;
        std::string content;
        int policy; // -2: the call failed
        std::string text;
    } cases[] = {
        {"notify", R"({"success":true,"data":[{"remoteControlNotify":2,"notifyText":"N","askText":"A"}]})", 2, "N"},
        {"ask", R"({"success":true,"data":[{"remoteControlNotify":3,"notifyText":"N","askText":"A"}]})", 3, "A"},
        {"ask strictly", R"({"success":true,"data":[{"remoteControlNotify":"4","askText":"<admin> asks"}]})", 4,
         "<admin> asks"},
        {"no text", R"({"success":true,"data":[{"remoteControlNotify":2}]})", 2, ""},
        {"policy 1 has no text", R"({"success":true,"data":[{"remoteControlNotify":1,"notifyText":"N"}]})", 1, ""},
        {"policy 3.0", R"({"success":true,"data":[{"remoteControlNotify":3.0,"askText":"A"}]})", -1, ""},
        {"policy text", R"({"success":true,"data":[{"remoteControlNotify":"three"}]})", -1, ""},
        {"data as an object", R"({"success":true,"data":{"remoteControlNotify":2,"notifyText":"N"}})", -1, ""},
        {"no data", R"({"success":true})", -1, ""},
        {"data as an escaped string", R"({"success":true,"data":"[{\"remoteControlNotify\":2,\"notifyText\":\"N\"}]"})",
         2, "N"},
        {"success 1", R"({"success":"1","data":[{"remoteControlNotify":2,"notifyText":"N"}]})", 2, "N"},
        {"success yes", R"({"success":"yes","data":[{"remoteControlNotify":2,"notifyText":"N"}]})", -2, ""},
        {"no success", R"({"data":[{"remoteControlNotify":2,"notifyText":"N"}]})", -2, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const boost::optional<RestSessionApi::NotifyPolicy> policy = RestSessionApi::JudgeNotifyPolicyReply(
            boost::system::error_code(), FakeHttpClient::MakeResponse(200, "application/json; charset=utf-8", c.content),
            Prefix);
        if (c.policy == -2)
        {
            // A failed call yields no value at all, so the row ends here before anything is
            // dereferenced.
            EXPECT_FALSE(policy);
            EXPECT_TRUE(Logged("E [Test] REST notify policy indicated failure: " + c.content));
            continue;
        }
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->policy, c.policy);
        EXPECT_EQ(policy->text, c.text);
    }
    EXPECT_TRUE(Logged("D [Test] Notify policy content type: application/json; charset=utf-8"));
}

TEST_F(RestSessionApiTest, AddLogEntryReplyNeedsBothSuccesses)
{
    // The outer success speaks for the call and the inner one for the stored entry. A missing
    // data.success is treated and logged like a false one.
    const struct
    {
        const char* name;
        std::string contentType;
        std::string content;
        bool stored;
        std::string logged;
        std::string then = "";
    } cases[] = {
        {"both true", Json, R"({"success":true,"data":{"success":true}})", true, ""},
        {"data.success false", Json, R"({"success":true,"data":{"success":false}})", false,
         "E [Test] Session logging data.success enumeration failed"},
        {"no data", Json, R"({"success":true})", false, "E [Test] Session logging data.success enumeration failed"},
        {"success yes", Json, R"({"success":"yes","data":{"success":true}})", false, "E [Test] Session logging failed"},
        {"HTML", "text/html", "<p>busy</p>", false, "E [Test] Parsing of JSON failed\n",
         "\nUnexpected Content-Type returned from REST session validation call: text/html, Content: <p>busy</p>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestSessionApi::JudgeAddLogEntryReply(boost::system::error_code(),
                                                        FakeHttpClient::MakeResponse(200, c.contentType, c.content),
                                                        Prefix),
                  c.stored);
        if (!c.logged.empty())
        {
            EXPECT_TRUE(Logged(c.logged, c.then));
        }
    }
    // A failed transfer, with whatever reply came before the failure.
    EXPECT_FALSE(RestSessionApi::JudgeAddLogEntryReply(boost::asio::error::connection_reset,
                                                       Tavrin::Net::HttpResponsePtr(), Prefix));
    // The reply pointer in the call above is null, so the judge has to settle the matter by the
    // error code before it touches the reply. The text behind the newline is not compared, since
    // system error messages differ between platforms.
    EXPECT_TRUE(LoggedStartingWith("E [Test] Failed to log activity\n"));
}

TEST_F(RestSessionApiTest, ContentTypeMustBeJsonUpToItsParameters)
{
    // The type is compared without regard to case, up to a semicolon and without blanks before it.
    // It must match as a whole: "application/jso" is too short and "application/jsonp" too long.
    const struct
    {
        const char* contentType;
        bool accepted;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/json ; charset=utf-8", true},
        {"application/json;charset=utf-8", true},
        {"text/json", false},
        {"application/jso", false},
        {"application/jsonp", false},
        {"application/json-seq", false},
        {"text/html", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.contentType);
        if (c.accepted)
        {
            EXPECT_EQ(RestSessionApi::ParseJson(c.contentType, R"({"success":true})").get<bool>("success"), true);
            continue;
        }
        try
        {
            // The body is valid JSON, so the content type is the only possible reason for the
            // exception. The message is examined too, which is why the exception is caught by
            // hand.
            RestSessionApi::ParseJson(c.contentType, "{}");
            ADD_FAILURE() << "accepted";
        }
        catch (const Tavrin::Utility::RuntimeException& e)
        {
            EXPECT_NE(std::string(e.what()).find("Unexpected Content-Type returned from REST session validation call: " +
                                                 std::string(c.contentType) + ", Content: {}"),
                      std::string::npos);
        }
    }
}

TEST_F(RestSessionApiTest, RegressionRepliesAreReadAsTheyStand)
{
    // A data value given as text is replaced by its parsed content if it reads as JSON; otherwise
    // it stays as it is, like "{x}". Array elements have empty keys in a property tree, so
    // "data..remoteControlNotify" steps through the first element of the array.
    const struct
    {
        const char* name;
        std::string content;
        const char* path;
        std::string value;
    } cases[] = {
        {"an escaped quote in a text", R"({"success":true,"data":{"askText":"say \"ok\" to <admin>"}})",
         "data.askText", "say \"ok\" to <admin>"},
        {"a quote before a brace in a text", R"({"data":{"text":"\"{x}\""}})", "data.text", "\"{x}\""},
        {"braces in a text", R"({"data":{"text":"{x}"}})", "data.text", "{x}"},
        {"a data text that is no JSON", R"({"data":"{x}"})", "data", "{x}"},
        {"a backslash pair", R"({"data":{"path":"a\\b"}})", "data.path", "a\\b"},
        {"a data text that is JSON", R"({"success":true,"data":"{\"result\":\"AB\"}"})", "data.result", "AB"},
        {"an escaped quote inside the data text", R"({"data":"{\"askText\":\"say \\\"ok\\\"\"}"})", "data.askText",
         "say \"ok\""},
        {"data in blanks", R"({"data":" [ {\"remoteControlNotify\":4} ] "})", "data..remoteControlNotify", "4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const boost::property_tree::ptree tree = RestSessionApi::ParseJson(Json, c.content);
        // The default turns a missing path into a readable mismatch instead of an exception that
        // would end the whole table.
        EXPECT_EQ(tree.get<std::string>(c.path, "(absent)"), c.value);
    }
}

TEST_F(RestSessionApiTest, ParseJsonRefusesWhatDoesNotReadAndDeepNesting)
{
    // The limit is 64 levels. The 100000 open brackets show that depth is bounded, since a
    // recursive parser could run out of stack on them. The last text is closed properly, so
    // nothing but its depth can get it refused.
    for (const std::string& text : {std::string("{"), std::string("not json"), std::string(100000, '['),
                                    "{\"data\":" + std::string(65, '[') + std::string(65, ']') + "}"})
    {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THROW(RestSessionApi::ParseJson(Json, text), boost::property_tree::json_parser_error);
    }
    // As deep as the limit reads; a data text nested too deep stays a text.
    EXPECT_NO_THROW(RestSessionApi::ParseJson(Json, std::string(64, '[') + std::string(64, ']')));
    // One level past the limit. The reply around it is only one level deep and reads normally;
    // just the decoding of the inner text is given up.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    EXPECT_EQ(RestSessionApi::ParseJson(Json, "{\"data\":\"" + deep + "\"}").get<std::string>("data"), deep);
    // Brackets in strings do not count.
    EXPECT_NO_THROW(RestSessionApi::ParseJson(Json, "{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST_F(RestSessionApiTest, JsonLockIsHeldWhileTheReplyIsRead)
{
    class CountingLock : public Tavrin::Threading::ILockable
    {
    public:
        int locks = 0;
        int unlocks = 0;

    private:
        void LockImpl() override { ++locks; }
        void UnlockImpl() override { ++unlocks; }
    } lock;
    RestSessionApi::ParseJson(Json, "{}", &lock);
    // The parser throws while the lock is held, so this call also shows that the lock is released
    // when an exception passes through.
    EXPECT_THROW(RestSessionApi::ParseJson(Json, "{", &lock), boost::property_tree::json_parser_error);
    EXPECT_THROW(RestSessionApi::ParseJson("text/html", "{}", &lock), Tavrin::Utility::RuntimeException);
    // Two locks for three calls: the content type is checked before the lock is taken, so the
    // text/html call never reaches it.
    EXPECT_EQ(lock.locks, 2);
    EXPECT_EQ(lock.unlocks, 2);
}

TEST_F(RestSessionApiTest, RegressionOutsideTextCannotForgeLogLines)
{
    const Session session = MakeSession("id", "key");
    // Shaped like a complete log line with level, time and thread, so it would pass for a separate
    // entry if it ever began a line.
    const std::string forged = "[E2024-01-01T00:00:00.000000+00:00 0x1] Forged by the reply";
    // The newline stands raw inside a JSON string, which JSON forbids. The body therefore fails to
    // parse and is logged with the parse error, not with the success check.
    const std::string body = R"({"success":false,"note":")" + std::string("x\n") + forged + "\"}";
    EXPECT_FALSE(JudgeValidate(200, Json, body, session));
    EXPECT_FALSE(JudgeValidate(200, "text/html\r\n" + forged, "<p>\n" + forged, session));
    EXPECT_EQ(ProcessLogCapture::Instance().Count("E Forged by the reply"), 0u);
    // Entries may hold newlines of their own before error details, so newlines in general cannot
    // be ruled out. Only one directly before the forged text counts.
    for (const std::string& line : ProcessLogCapture::Instance().Lines())
        EXPECT_EQ(line.find('\n' + forged), std::string::npos) << line;
    EXPECT_TRUE(LoggedStartingWith("E [Test] Parsing of content as JSON failed: {\"success\":false,\"note\":\"x\\x0A[E2024"));
    EXPECT_TRUE(Logged("E [Test] Parsing of content as JSON failed: <p>\\x0A[E2024", "returned from REST session validation call: "
                       "text/html\\x0D\\x0A[E2024"));

    // A long body is cut, with its length.
    const std::string long_body = R"({"success":false,"pad":")" + std::string(100000, 'p') + "\"}";
    EXPECT_FALSE(JudgeValidate(200, Json, long_body, session));
    // The number given is the size of the whole body, not of the part shown: 24 characters before
    // the padding, 100000 of padding and 2 after it make 100026 bytes.
    EXPECT_TRUE(Logged("E [Test] REST session validation indicated failure: " +
                       long_body.substr(0, RestSessionApi::MaxLoggedContentSize) + "... (" +
                       std::to_string(long_body.size()) + " bytes)"));
}

} // namespace
