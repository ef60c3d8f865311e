// The REST session API's reply reader on arbitrary bytes: the first byte picks the
// content type, the rest is the body. ParseJson either reads it or throws the
// content-type RuntimeException or the JSON reader's exception, nothing else; and
// each call's judge, given the body as a 200 reply, comes to a verdict.
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Net/Http/HttpHeaderMap.h"
#include "Net/Http/HttpResponse.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Tavrin::RemoteControl::RestSessionApi;

const char* const ContentTypes[] = {"application/json", "application/json; charset=utf-8", "Application/JSON",
                                    "application/jsonp", "text/html", ""};

const Tavrin::EndpointApplication::Session& AnySession()
{
    static const Tavrin::EndpointApplication::Session session = [] {
        Tavrin::EndpointApplication::SessionMessage message;
        message.set_session_id("id");
        message.set_session_key("key");
        const std::string bytes = message.SerializeAsString();
        return Tavrin::EndpointApplication::Session(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));
    }();
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string contentType = ContentTypes[data[0] % (sizeof ContentTypes / sizeof ContentTypes[0])];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    try
    {
        RestSessionApi::ParseJson(contentType, body);
    }
    catch (const boost::property_tree::json_parser_error&)
    {
    }
    catch (const Tavrin::Utility::RuntimeException&)
    {
    }

    static const RestSessionApi api("guid", "password");
    const Tavrin::Net::HttpResponsePtr response = boost::make_shared<Tavrin::Net::HttpResponse>(
        200, contentType, body, std::string(), Tavrin::Net::HttpHeaderMap());
    api.JudgeValidateReply(boost::system::error_code(), response, AnySession(), std::string(24, '0'), "[Fuzz] ");
    RestSessionApi::JudgeNotifyPolicyReply(boost::system::error_code(), response, "[Fuzz] ");
    RestSessionApi::JudgeAddLogEntryReply(boost::system::error_code(), response, "[Fuzz] ");
    return 0;
}
