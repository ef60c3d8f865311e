// The two hand-written parsers of the remote-control schemas (the offer's
// SessionMessage and the host's RequestSessionMessage) on arbitrary bytes. They never
// fail; where the generated parser of the protobuf runtime accepts the bytes, ours
// reads the same fields with the same presence; and what ours read encodes and reads
// back unchanged.
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"
#include "TavrinRemoteControlLib/GeneratedFiles/event.pb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Tavrin::EndpointApplication::SessionMessage;
using Tavrin::RemoteControl::LiteMessageParser;
using Tavrin::RemoteControl::ProtoBuf::RequestSessionMessage;

std::string Fields(const SessionMessage& m)
{
    std::string text;
    auto field = [&text](bool present, const std::string& value) {
        text += present ? "=" + std::to_string(value.size()) + ":" + value : "-";
    };
    field(m.has_session_id(), m.session_id());
    field(m.has_session_key(), m.session_key());
    field(m.has_administrator(), m.administrator());
    field(m.has_description(), m.description());
    field(m.has_notification_policy(), std::to_string(m.notification_policy()));
    field(m.has_session_type(), std::to_string(m.session_type()));
    return text;
}

std::string Fields(const RequestSessionMessage& m)
{
    return m.has_session_type() ? std::to_string(m.session_type()) : "-";
}

template <typename Message>
void Check(const std::uint8_t* data, std::size_t size)
{
    Message ours;
    LiteMessageParser::Parse(data, size, ours);
    Message generated;
    if (generated.ParseFromArray(data, static_cast<int>(size)) && Fields(generated) != Fields(ours))
        std::abort();
    const std::string encoded = ours.SerializeAsString();
    Message again;
    LiteMessageParser::Parse(encoded.data(), encoded.size(), again);
    if (Fields(again) != Fields(ours) || again.SerializeAsString() != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check<SessionMessage>(data, size);
    Check<RequestSessionMessage>(data, size);
    return 0;
}
