#pragma once

// Helpers for tests that launch the host stand-in (tests/Support/TavrinRemoteControlHost),
// which the build puts beside the test executables, where the endpoint looks for
// the host.

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Support/ScopedEnvironmentVariable.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"

#include <string>

namespace Tavrin {
namespace Testing {

// A session description with these fields (type 0: field 6 left out).
inline EndpointApplication::Session SessionOf(const std::string& id, int type = 0,
                                              const std::string& administrator = "admin")
{
    EndpointApplication::SessionMessage message;
    message.set_session_id(id);
    message.set_session_key("key-1");
    message.set_administrator(administrator);
    if (type != 0)
        message.set_session_type(static_cast<EndpointApplication::SessionType>(type));
    const std::string bytes = message.SerializeAsString();
    return EndpointApplication::Session(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));
}

// The stand-in's script for the hosts this test launches (see the stand-in's steps).
class HostScript
{
public:
    explicit HostScript(const std::string& steps) : m_variable("TAVRIN_TEST_HOST_SCRIPT", steps) {}

private:
    ScopedEnvironmentVariable m_variable;
};

} // namespace Testing
} // namespace Tavrin
