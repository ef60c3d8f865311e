/*
 * Builds the paths of three REST calls about a session, sends two of them and judges the replies
 * to all three. Sending and judging are separate steps: a send method hands the request to the
 * HTTP client and returns, and the matching judge method takes the error and response that the
 * handler received. For validation the nonce ties the two together, since the expected HMAC is
 * computed over it. Every judge method first reduces the transfer to one error code with Outcome,
 * then reads the body through ParseReply and ParseJson, and reports a failure by its return value
 * after logging it.
 */
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpRequest.h"
#include "Net/Http/HttpUri.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Tavrin.Corvath/RemoteControl/EndpointApplicationConstants.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Crypto/CryptographicFactories.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Text/LogSafeText.h"
#include "Utility/Text/PercentEncoding.h"
#include "Utility/Threading/ILockable.h"

#include <boost/asio/post.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Tavrin {
namespace RemoteControl {

namespace pt = boost::property_tree;

using EndpointApplication::Session;
using EndpointApplication::SessionMessage;
using Utility::LogAt;
using Utility::LogLevel;

namespace {

// Reply content, content types and refused session values pass through here before they are
// logged, which also bounds their length.
std::string SafeText(const std::string& text)
{
    return Utility::LogSafeText(text, RestSessionApi::MaxLoggedContentSize);
}

// ASCII alone, whatever the locale says: the platform compares the id byte by byte.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Bytes outside a to z come back unchanged, so non-ASCII bytes must match exactly in the
// comparison below.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    // Equal sizes are required first, which lets the loop index both strings with one counter.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// A value from the peer that would change what a path addresses if it went in
// unescaped: anything outside the unreserved characters, or a dot segment.
bool FitsPathSegment(const std::string& value)
{
    // Encoding leaves a value unchanged only if nothing in it needs escaping: "a b" would become
    // "a%20b" and is refused. The dot segments need their own test because a dot is an unreserved
    // character and survives encoding.
    return Utility::PercentEncode(value) == value && value != "." && value != "..";
}

// Whether the session's fields may go into a path: field 2 always, field 1 when the
// call uses it (it is also the host's --session argument, which must not read as an
// option). Logs the refused value.
bool CheckPeerValues(const SessionMessage& message, bool withSessionId, const std::string& logPrefix)
{
    const char* refused = nullptr;
    const std::string* value = nullptr;
    // The id is tested before the key and at most one value is reported. The test for an empty id
    // guards the look at its first character.
    if (withSessionId && (!FitsPathSegment(message.session_id()) ||
                          (!message.session_id().empty() && message.session_id()[0] == '-')))
    {
        refused = "session id";
        value = &message.session_id();
    }
    else if (!FitsPathSegment(message.session_key()))
    {
        refused = "session key";
        value = &message.session_key();
    }
    if (refused == nullptr)
        return true;
    if (const LogAt log{LogLevel::Error})
        log(logPrefix + "Refused a REST request: the " + refused + " \"" + SafeText(*value) +
            "\" may not go into a path");
    return false;
}

// The handler is posted to the I/O service instead of being called here, so a refused request
// reports back asynchronously, as a sent one does, and a caller is not re-entered from its own
// send call. The handler is copied into the posted function and receives a null response.
void PostFailure(const Net::HttpResponseHandler& handler, const boost::system::error_code& error)
{
    boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(),
                      [handler, error] { handler(error, Net::HttpResponsePtr()); });
}

// The transfer's outcome as the REST calls judge it: a reply of any status but 200
// is a failure too, as its "http_status" code.
boost::system::error_code Outcome(const boost::system::error_code& error, const Net::HttpResponsePtr& response)
{
    if (error)
        return error;
    // A transfer that reports success without a response becomes a protocol error. The judge
    // methods rely on this: once Outcome returns no error, they dereference the response without
    // testing it.
    if (!response)
        return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
    return Net::ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(response->GetStatusCode()));
}

std::string ContentTypeText(const Net::HttpResponse& response)
{
    if (response.GetContentTypeParameters().empty())
        return response.GetContentType();
    return response.GetContentType() + "; " + response.GetContentTypeParameters();
}

bool IsJsonMediaType(const std::string& contentType)
{
    // For " a/b ; q=1" the cut at the semicolon leaves " a/b ", and trimming from index 1 to index
    // 3 gives "a/b". Without a semicolon find returns npos and substr keeps the whole text. A
    // blank type is refused before the trimming, which needs a character to stop at.
    std::string media = contentType.substr(0, contentType.find(';'));
    const std::string::size_type first = media.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    media = media.substr(first, media.find_last_not_of(" \t") - first + 1);
    return EqualIgnoringAsciiCase(media, EndpointApplication::RestContentType);
}

// Refuses text nested deeper than the reader can descend safely; strings are
// skipped, escapes included.
void CheckNesting(const std::string& text)
{
    // Depth counts the open braces and brackets: {"a":[1]} reaches 2. A bracket inside a string
    // does not count, so JSON carried as a string value is measured only when that string is
    // itself passed to ReadJson.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // early and expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            // Throws the same exception type as the JSON reader, so callers handle text that is
            // too deep like any other malformed text.
            if (++depth > RestSessionApi::MaxJsonNestingDepth)
                throw pt::json_parser_error("nesting too deep", std::string(), 0);
        }
        else if (c == '}' || c == ']')
            --depth;
    }
}

pt::ptree ReadJson(const std::string& text)
{
    // The check has to come first, because the reader recurses for each level of nesting.
    CheckNesting(text);
    std::istringstream stream(text);
    pt::ptree tree;
    pt::read_json(stream, tree);
    return tree;
}

// Holds a lock for the length of a scope, or does nothing when given null, so that callers without
// a shared lock can use the same code. The lock is not owned and must outlive this object. Copying
// is disabled because a copy would unlock a second time.
class OptionalLock
{
public:
    explicit OptionalLock(Threading::ILockable* lock) : m_lock(lock)
    {
        if (m_lock != nullptr)
            m_lock->lock();
    }
    ~OptionalLock()
    {
        if (m_lock != nullptr)
            m_lock->unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    Threading::ILockable* m_lock;
};

// Reads the reply, or logs the failure with the text given and yields nothing.
boost::optional<pt::ptree> ParseReply(const Net::HttpResponse& response, const std::string& failure,
                                      const std::string& logPrefix, Threading::ILockable* jsonLock)
{
    // Exceptions from a wrong content type or malformed JSON stop here and become an empty result,
    // which the judge methods treat as a failed call.
    try
    {
        return RestSessionApi::ParseJson(ContentTypeText(response), response.GetContent(), jsonLock);
    }
    catch (const std::exception& e)
    {
        if (const LogAt log{LogLevel::Error})
            log(e, logPrefix + failure);
    }
    return boost::none;
}

} // namespace

RestSessionApi::RestSessionApi(const std::string& agentGuid, const std::string& agentPassword)
    : RestSessionApi(agentGuid, agentPassword, CreateNonceGenerator())
{
}

// The generator is used for each nonce without a null test, so it must not be null.
RestSessionApi::RestSessionApi(const std::string& agentGuid, const std::string& agentPassword,
                               const boost::shared_ptr<Utility::IRandomByteGenerator>& nonceSource)
    : m_agentGuid(agentGuid), m_agentPassword(agentPassword), m_nonceSource(nonceSource)
{
}

boost::shared_ptr<Utility::IRandomByteGenerator> RestSessionApi::CreateNonceGenerator()
{
    return Utility::CryptographicFactories::Instance()->CreateCryptographicRandomByteGenerator();
}

std::string RestSessionApi::DrawNonce() const
{
    // NonceLength counts hex characters and each byte gives two, so half as many bytes are drawn:
    // a length of 32 would take 16 bytes.
    std::uint8_t bytes[NonceLength / 2];
    m_nonceSource->Generate(bytes, sizeof bytes);
    return Utility::ToHexString(bytes, sizeof bytes);
}

// The key is the agent password and the result is hex text. Callers join the fields with "&" in a
// fixed order; both the order and the letter case of the fields are part of the message, so
// changing either changes the result.
std::string RestSessionApi::ComputeHmac(const std::string& message) const
{
    const boost::shared_ptr<Utility::IHmacAlgorithm> hmac =
        Utility::CryptographicFactories::Instance()->CreateHmacSha256(m_agentPassword.data(), m_agentPassword.size());
    return Utility::ToHexString(hmac->Compute(message.data(), message.size()));
}

void RestSessionApi::Send(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server, const std::string& path,
                          const std::string& logPrefix, const Net::HttpResponseHandler& handler)
{
    // Tested before the request is built, so a path, which can hold the session key, is not handed
    // to the client for an unencrypted server. The refusal still reaches the handler.
    if (!server.IsSecure())
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "Refused a REST request over plain HTTP to " + server.GetHost() + ":" +
                std::to_string(server.GetPort()));
        return PostFailure(handler, boost::system::errc::make_error_code(boost::system::errc::protocol_not_supported));
    }
    Net::HttpRequest request(Net::HttpMethod::GET,
                             Net::HttpUri(server.GetHost(), path, std::string(), std::string(), server.GetPort(), true));
    request.SetDiscoverProxy(false);
    client->AsyncRequest(request, handler);
}

void RestSessionApi::SendValidate(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                                  const Session& session, const std::string& logPrefix,
                                  const ValidateReplyHandler& handler) const
{
    const SessionMessage& message = session.GetMessage();
    // Drawn before the values are checked, so the handler receives a nonce on the refused path
    // too. The handler and the nonce are captured by value because the completion runs after this
    // method has returned.
    const std::string nonce = DrawNonce();
    const Net::HttpResponseHandler completion = [handler, nonce](const boost::system::error_code& error,
                                                                 const Net::HttpResponsePtr& response) {
        handler(error, response, nonce);
    };
    if (!CheckPeerValues(message, true, logPrefix))
        return PostFailure(completion, boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    // The session id is lower-cased here and again in JudgeValidateReply, so the request and the
    // expected HMAC use the same spelling.
    const std::string path = EndpointApplication::RestValidatePrefix + AsciiLower(message.session_id()) + "/" +
                             message.session_key() + "/" + m_agentGuid + "/" + nonce;
    if (const LogAt log{LogLevel::Debug})
        log(logPrefix + "Calling session validate API: \"" + path + "\"");
    Send(client, server, path, logPrefix, completion);
}

bool RestSessionApi::SendNotifyPolicy(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                                      const Session& session, const std::string& logPrefix,
                                      const Net::HttpResponseHandler& handler) const
{
    // False means that no request was made and the handler will not be called. True means that the
    // handler has been passed on, even when the session key is then refused, in which case it gets
    // the posted error.
    if (session.GetMessage().notification_policy() == EndpointApplication::NoNotification)
        return false;
    SendNotifyPolicyRequest(client, server, session, logPrefix, handler);
    return true;
}

void RestSessionApi::SendNotifyPolicyRequest(const Net::IHttpClientPtr& client, const Net::WebSocketUri& server,
                                             const Session& session, const std::string& logPrefix,
                                             const Net::HttpResponseHandler& handler) const
{
    const SessionMessage& message = session.GetMessage();
    // The path carries the session key but not the session id, so only the key is checked.
    if (!CheckPeerValues(message, false, logPrefix))
        return PostFailure(handler, boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    const std::string path = EndpointApplication::RestNotifyPolicyPrefix + m_agentGuid + "/" + message.session_key();
    if (const LogAt log{LogLevel::Debug})
        log(logPrefix + "Calling notify policy API: \"" + path + "\"");
    Send(client, server, path, logPrefix, handler);
}

boost::optional<std::string> RestSessionApi::BuildAddLogEntryPath(const Session& session, const std::string& state,
                                                                  std::int32_t sessionType,
                                                                  const std::string& logPrefix) const
{
    const SessionMessage& message = session.GetMessage();
    if (!FitsPathSegment(message.session_id()) || (!message.session_id().empty() && message.session_id()[0] == '-'))
    {
        // Called for its log line alone: the condition above repeats its session id test, so it
        // refuses the same value. The session key is not tested because this path does not contain
        // it.
        CheckPeerValues(message, true, logPrefix);
        return boost::none;
    }
    const std::string id = AsciiLower(message.session_id());
    const std::string type = std::to_string(sessionType);
    const std::string nonce = DrawNonce();
    // The administrator enters the HMAC as plain text but the path percent-encoded, so "a b" is
    // signed as "a b" and sent as "a%20b". The state goes into both unescaped, so the caller must
    // pass one that fits a path segment.
    const std::string hmac =
        ComputeHmac(id + "&" + state + "&" + message.administrator() + "&" + m_agentGuid + "&" + type + "&" + nonce);
    return EndpointApplication::RestAddLogEntryPrefix + id + "/" + state + "/" +
           Utility::PercentEncode(message.administrator()) + "/" + m_agentGuid + "/" + type + "/" + nonce + "/" + hmac;
}

// Accepts the session only if the transfer succeeded, the body parsed, "success" is true and
// "data.result" equals the HMAC computed here. The nonce must be the one that SendValidate passed
// to its handler; with another one the comparison fails.
bool RestSessionApi::JudgeValidateReply(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                                        const Session& session, const std::string& nonce,
                                        const std::string& logPrefix, Threading::ILockable* jsonLock) const
{
    if (const boost::system::error_code failure = Outcome(error, response))
    {
        if (const LogAt log{LogLevel::Error})
            log(failure, logPrefix + "REST call to session validation failed");
        return false;
    }
    const std::string content = response->GetContent();
    const boost::optional<pt::ptree> tree =
        ParseReply(*response, "Parsing of content as JSON failed: " + SafeText(content), logPrefix, jsonLock);
    if (!tree)
        return false;
    // A missing flag and one that does not convert to bool both yield nothing here, and count as
    // failure just like false.
    const boost::optional<bool> success = tree->get_optional<bool>("success");
    if (!success || !*success)
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "REST session validation indicated failure: " + SafeText(content));
        return false;
    }
    const boost::optional<std::string> result = tree->get_optional<std::string>("data.result");
    if (!result)
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "REST session validation result contained no data.result: " + SafeText(content));
        return false;
    }
    const SessionMessage& message = session.GetMessage();
    // The field order differs from that of the request path: agent, session key, session id,
    // nonce. The comparison below ignores letter case, so either case of hex digits in the reply
    // matches.
    const std::string hmac =
        ComputeHmac(m_agentGuid + "&" + message.session_key() + "&" + AsciiLower(message.session_id()) + "&" + nonce);
    if (!EqualIgnoringAsciiCase(hmac, *result))
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "REST session validation failed due to HMAC mismatch, HMAC: " + hmac +
                ", content: " + SafeText(content));
        return false;
    }
    return true;
}

boost::optional<RestSessionApi::NotifyPolicy>
RestSessionApi::JudgeNotifyPolicyReply(const boost::system::error_code& error, const Net::HttpResponsePtr& response,
                                       const std::string& logPrefix, Threading::ILockable* jsonLock)
{
    if (const boost::system::error_code failure = Outcome(error, response))
    {
        if (const LogAt log{LogLevel::Error})
            log(failure, logPrefix + "REST call to get notify policy failed");
        return boost::none;
    }
    const std::string content = response->GetContent();
    if (const LogAt log{LogLevel::Debug})
    {
        log(logPrefix + "Notify policy content type: " + SafeText(ContentTypeText(*response)));
        log(logPrefix + "Notify policy content: " + SafeText(content));
    }
    const boost::optional<pt::ptree> tree =
        ParseReply(*response, "Parsing of content as JSON failed: " + SafeText(content), logPrefix, jsonLock);
    if (!tree)
        return boost::none;
    if (!tree->get<bool>("success", false))
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "REST notify policy indicated failure: " + SafeText(content));
        return boost::none;
    }
    NotifyPolicy policy;
    // The empty step between the two dots matches the empty key that property_tree gives array
    // elements, so this reads a field of an object inside the "data" array. A missing or
    // non-integer value becomes -1 and still returns a policy; an empty result is kept for failed
    // calls.
    policy.policy = tree->get_optional<int>("data..remoteControlNotify").value_or(-1);
    // The text is read only for the policies that have one, each from its own field. For other
    // values it keeps its initial state, and a missing field gives an empty string.
    if (policy.policy == EndpointApplication::AskApproveWithoutUser ||
        policy.policy == EndpointApplication::AskRefuseWithoutUser)
        policy.text = tree->get<std::string>("data..askText", std::string());
    else if (policy.policy == EndpointApplication::NotifyOnly)
        policy.text = tree->get<std::string>("data..notifyText", std::string());
    return policy;
}

bool RestSessionApi::JudgeAddLogEntryReply(const boost::system::error_code& error,
                                           const Net::HttpResponsePtr& response, const std::string& logPrefix)
{
    if (const boost::system::error_code failure = Outcome(error, response))
    {
        if (const LogAt log{LogLevel::Error})
            log(failure, logPrefix + "Failed to log activity");
        return false;
    }
    // Passes no lock, so this parse is not serialised with those that are given one.
    const boost::optional<pt::ptree> tree = ParseReply(*response, "Parsing of JSON failed", logPrefix, nullptr);
    if (!tree)
        return false;
    const boost::optional<bool> success = tree->get_optional<bool>("success");
    if (!success || !*success)
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "Session logging failed");
        return false;
    }
    // Two flags must be true: the outer one for the call and this one inside "data". It can be
    // reached even when "data" arrived as a string, because ParseJson has already expanded it.
    const boost::optional<bool> stored = tree->get_optional<bool>("data.success");
    if (!stored || !*stored)
    {
        if (const LogAt log{LogLevel::Error})
            log(logPrefix + "Session logging data.success enumeration failed");
        return false;
    }
    return true;
}

pt::ptree RestSessionApi::ParseJson(const std::string& contentType, const std::string& content,
                                    Threading::ILockable* jsonLock)
{
    if (!IsJsonMediaType(contentType))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION,
                                       "Unexpected Content-Type returned from REST session validation call: " +
                                           SafeText(contentType) + ", Content: " + SafeText(content));
    // Taken after the content type test and held to the end of the method, so it covers both the
    // outer parse and the parse of the inner text.
    const OptionalLock lock(jsonLock);
    pt::ptree tree = ReadJson(content);
    // The platform writes "data" as a string that holds the JSON of the object.
    const boost::optional<pt::ptree&> data = tree.get_child_optional("data");
    // The reference points into the tree, so the swap below changes it in place. Having no
    // children marks a plain value; a "data" that is already a filled object or array is left
    // alone. A "data" string holding {"result":"ab"} ends up readable as "data.result" with the
    // value "ab".
    if (data && data->empty())
    {
        const std::string& text = data->data();
        const std::string::size_type first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (text[first] == '{' || text[first] == '['))
        {
            try
            {
                // Parsed into a separate tree first, so a failure leaves the original text
                // untouched. Inner text nested too deeply fails in the same way and also stays
                // text.
                pt::ptree inner = ReadJson(text);
                data->swap(inner);
            }
            catch (const pt::json_parser_error&)
            {
                // Text that merely looks like JSON stays the text it is.
            }
        }
    }
    return tree;
}

} // namespace RemoteControl
} // namespace Tavrin
