#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <memory>

namespace Tavrin {
namespace EndpointApplication {

class SessionMessage;

// The description of one remote-control session as the offering peer sent it: the
// application content of the peer-to-peer initiate request, one SessionMessage
// (schema "Session", EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h).
// Copies are deep: each holds its own message, every field and its presence.
class Session : public Utility::ISerializable
{
public:
    // Parses the content (LiteMessageParser): bytes that do not read as a session
    // description leave the fields not read at their defaults. Never fails.
    explicit Session(const Utility::ConstBufferDescriptor& content);
    Session(const Session& other);
    Session& operator=(const Session& other);
    ~Session() override;

    // The fields and their presence flags.
    const SessionMessage& GetMessage() const { return *m_message; }

    // The message's encoding: the fields whose presence is set, in ascending number.
    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::unique_ptr<SessionMessage> m_message;
};

} // namespace EndpointApplication
} // namespace Tavrin
