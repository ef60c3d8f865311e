/*
 * Keeps one SessionMessage on the heap and moves it between bytes and fields: LiteMessageParser
 * fills it, protobuf's own encoder writes it out.
 */
#include "Tavrin.Corvath/RemoteControl/Session.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace EndpointApplication {

Session::Session(const Utility::ConstBufferDescriptor& content) : m_message(new SessionMessage)
{
    RemoteControl::LiteMessageParser::Parse(content.data, content.size, *m_message);
}

Session::Session(const Session& other) : Utility::ISerializable(other), m_message(new SessionMessage(*other.m_message))
{
}

Session& Session::operator=(const Session& other)
{
    if (this != &other)
        *m_message = *other.m_message;
    return *this;
}

// Defaulted here, where SessionMessage is a complete type: unique_ptr could not delete the merely
// declared one the header knows.
Session::~Session() = default;

std::size_t Session::GetSerializedSize() const
{
    return m_message->ByteSizeLong();
}

void Session::SerializeImpl(void* destination, std::size_t size) const
{
    // A buffer larger than the encoding is accepted and its tail stays unwritten; a shorter one
    // throws.
    if (size < m_message->ByteSizeLong() || !m_message->SerializeToArray(destination, static_cast<int>(size)))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

} // namespace EndpointApplication
} // namespace Tavrin
