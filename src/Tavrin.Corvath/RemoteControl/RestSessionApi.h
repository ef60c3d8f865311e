#pragma once

#include "Net/Http/IHttpClient.h"

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace EndpointApplication {
class Session;
}
namespace Net {
class WebSocketUri;
}
namespace Threading {
class ILockable;
}
namespace Utility {
class IRandomByteGenerator;
}

namespace RemoteControl {

// The platform's REST session API, as the remote-control parts use it: the three
// calls (validate, notifypolicy, addlogentry), all HTTP GET requests whose parameters
// are path segments, sent to the host and port of the edge channel server; the
// HMAC-SHA-256 that the agent password keys over a fresh nonce and the session's
// identifiers; and the judging of each reply, with the lines it logs.
//
// Requests go over HTTPS alone: the notify-policy reply carries no HMAC, so over
// plain HTTP anyone on the way could turn a question into a notice. The two
// identifiers that come from the peer (session fields 1 and 2) go into the paths
// unescaped, so a request is refused when either holds anything but letters,
// digits, "-", ".", "_" and "~", is "." or "..", or when the session id starts with
// "-". A refused request sends nothing; its completion reports the error as a
// failed transfer would. Completions run once, on an I/O thread, never inside the
// call that sent the request.
//
// The object keeps the agent GUID, the password and the nonce source and nothing
// else; its operations may run on any thread at once. Every line it logs begins
// with the caller's prefix; text from outside (reply bodies, the peer's values) is
// logged through Utility::LogSafeText, cut to MaxLoggedContentSize.
class RestSessionApi
{
public:
    // The validate completion, with the nonce of its own request, against which the
    // reply's HMAC is checked.
    typedef boost::function<void(const boost::system::error_code&, const Net::HttpResponsePtr&,
                                 const std::string& nonce)>
        ValidateReplyHandler;

    // What a good notify-policy reply says: the policy ("data..remoteControlNotify",
    // -1 when absent or not a decimal integer) and the text to show for it ("data..
    // notifyText" for 2, "data..askText" for 3 and 4, each empty when absent; empty
    // for any other policy).
    struct NotifyPolicy
    {
        int policy;
        std::string text;
    };

    static constexpr std::size_t NonceLength = 24;
    static constexpr std::size_t MaxLoggedContentSize = 2048;
    // Replies nested deeper than this are refused as malformed: the JSON reader
    // descends one call per level.
    static constexpr int MaxJsonNestingDepth = 64;

    // Nonces from CreateNonceGenerator().
    RestSessionApi(const std::string& agentGuid, const std::string& agentPassword);
    // Nonces from the given source (shared between threads: it must allow that).
    RestSessionApi(const std::string& agentGuid, const std::string& agentPassword,
                   const boost::shared_ptr<Utility::IRandomByteGenerator>& nonceSource);

    // The source of the nonces: the cryptographic generator, since a nonce a peer
    // could predict would let it replay a validate reply.
    static boost::shared_ptr<Utility::IRandomByteGenerator> CreateNonceGenerator();

    // Draws a nonce, logs "Calling session validate API: " and the path in double
    // quotes at Debug, and sends "/qolmpres/api/session/validate/" + session id
    // (lower-cased) + "/" + field 2 + "/" + agent GUID + "/" + nonce.
    void SendValidate(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                      const EndpointApplication::Session& session, const std::string& logPrefix,
                      const ValidateReplyHandler& handler) const;

    // Sends "/qolmpres/api/session/notifypolicy/" + agent GUID + "/" + field 2, after
    // "Calling notify policy API: " and the quoted path at Debug; returns false and
    // sends nothing when the session's field 5 is 1 (nobody is to be told).
    bool SendNotifyPolicy(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                          const EndpointApplication::Session& session, const std::string& logPrefix,
                          const Net::HttpResponseHandler& handler) const;
    // The same request whatever field 5 says: the policy is the platform's to decide,
    // and field 5 comes from the peer, outside the validate HMAC.
    void SendNotifyPolicyRequest(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                                 const EndpointApplication::Session& session, const std::string& logPrefix,
                                 const Net::HttpResponseHandler& handler) const;

    // The path of one session status entry: "/qolmpres/api/session/addlogentry/" +
    // session id (lower-cased) + "/" + state word + "/" + administrator
    // (percent-encoded) + "/" + agent GUID + "/" + session type + "/" + nonce + "/" +
    // the HMAC of session id & state word & administrator (not encoded) & agent GUID
    // & session type & nonce. Empty, after an Error line, when the session id may not
    // go into a path.
    boost::optional<std::string> BuildAddLogEntryPath(const EndpointApplication::Session& session,
                                                      const std::string& state, std::int32_t sessionType,
                                                      const std::string& logPrefix) const;

    // Sends a GET of the path to the server's host and port over HTTPS, without a
    // proxy lookup; a plain server is refused (Error line) with the completion's
    // error errc::protocol_not_supported.
    static void Send(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server, const std::string& path,
                     const std::string& logPrefix, const Net::HttpResponseHandler& handler);

    // Whether the validate reply proves the session: no error and status 200, JSON
    // of the expected content type, "success" true, and "data.result" equal to the
    // HMAC of agent GUID & field 2 & session id (lower-cased) & nonce, in either
    // letter case. Each failure logs its Error line. The lock, when given, is held
    // around the reading of the JSON.
    bool JudgeValidateReply(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                            const EndpointApplication::Session& session, const std::string& nonce,
                            const std::string& logPrefix, Threading::ILockable* jsonLock = nullptr) const;

    // The policy and its text, or nothing after an Error line when the call failed
    // (error or status other than 200, a reply that does not read, "success" not
    // true). Logs the content type and the content at Debug first.
    static boost::optional<NotifyPolicy> JudgeNotifyPolicyReply(const boost::system::error_code& error,
                                                                const Net::HttpResponsePtr& response,
                                                                const std::string& logPrefix,
                                                                Threading::ILockable* jsonLock = nullptr);

    // Whether the platform stored the status entry: "success" and "data.success"
    // true; otherwise false after the Error line of the first failing step.
    static bool JudgeAddLogEntryReply(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                                      const std::string& logPrefix);

    // Reads a reply body as JSON. Throws RuntimeException "Unexpected Content-Type
    // returned from REST session validation call: " + content type + ", Content: " +
    // content when the media type (the content type up to its first ";", blanks
    // around it ignored) is not "application/json" in any letter case; passes the
    // JSON reader's exception on for text that does not read. A "data" member that
    // is a string holding a JSON object or array is read as such in its place (the
    // platform sends it so); any other text is taken as it stands.
    static boost::property_tree::ptree ParseJson(const std::string& contentType, const std::string& content,
                                                 Threading::ILockable* jsonLock = nullptr);

    // The upper-case hexadecimal HMAC-SHA-256 of the message under the agent password.
    std::string ComputeHmac(const std::string& message) const;

private:
    std::string DrawNonce() const;

    const std::string m_agentGuid;
    const std::string m_agentPassword;
    const boost::shared_ptr<Utility::IRandomByteGenerator> m_nonceSource;
};

} // namespace RemoteControl
} // namespace Tavrin
