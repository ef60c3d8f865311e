#pragma once

#include "Process/IProcess.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace RemoteControl {

// The file name of the remote-control host, which is looked for in the folder of
// the running endpoint executable.
extern const std::string RemoteControlHostFileName; // "TavrinRemoteControlHost"

// What the host's command line is made of.
struct RemoteControlHostLaunchParameters
{
    RemoteControlHostLaunchParameters(std::int32_t relayPort, const EndpointApplication::Session& session,
                                      const std::string& agentInstance, std::uint16_t loopbackPort);

    std::int32_t relayPort;
    EndpointApplication::Session session;
    std::string agentInstance; // empty when the endpoint has none
    std::uint16_t loopbackPort;
};

// The host's arguments:
//   --ip 127.0.0.1 --port <relay port> --session <session id>
//   [--agentInstance <instance>] --type private|shared --loopbackPort <port>
// "private" when the session's type (field 6) is 2, else "shared". Throws
// StringConversionException for a session id that is not UTF-8 or an agent
// instance that is not ASCII.
std::vector<std::wstring> BuildRemoteControlHostArguments(const RemoteControlHostLaunchParameters& parameters);

// The executable folder (Utility::ApplicationInfo) with RemoteControlHostFileName;
// the bare name when the folder is not known.
boost::filesystem::path RemoteControlHostPath();

// Starts the host with its arguments, our environment and no new session, and
// returns a handle that owns it: an AttachedProcess, so that dropping the last
// reference kills a host still running (its exit reported as 65535). The exit
// handler is posted once when the host ends. Throws ProcessException when the host
// cannot be started (missing, not executable), StringConversionException as above.
Process::IProcessPtr StartRemoteControlHostProcess(const RemoteControlHostLaunchParameters& parameters,
                                                   const Process::ExitHandler& exitHandler);
// The same with the host taken from the given file.
Process::IProcessPtr StartRemoteControlHostProcess(const boost::filesystem::path& host,
                                                   const RemoteControlHostLaunchParameters& parameters,
                                                   const Process::ExitHandler& exitHandler);

} // namespace RemoteControl
} // namespace Tavrin
