/*
 * Turns launch parameters into a command line, locates the host's file, starts it and wraps the
 * process in an owning handle. The shorter start overload only supplies the default path; the
 * longer one does the work. Arguments are built before the process is created, so text that cannot
 * be converted throws while nothing is running yet.
 */
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostLaunch.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Process/AttachedProcess.h"
#include "Process/ProcessFactory.h"
#include "Utility/Application/ApplicationInfo.h"
#include "Utility/Text/StringConversion.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace RemoteControl {

const std::string RemoteControlHostFileName = "TavrinRemoteControlHost";

// The session and the instance are copied, so the parameters stay valid after the caller's own
// objects are gone.
RemoteControlHostLaunchParameters::RemoteControlHostLaunchParameters(std::int32_t relay,
                                                                     const EndpointApplication::Session& description,
                                                                     const std::string& instance,
                                                                     std::uint16_t loopback)
    : relayPort(relay), session(description), agentInstance(instance), loopbackPort(loopback)
{
}

std::vector<std::wstring> BuildRemoteControlHostArguments(const RemoteControlHostLaunchParameters& parameters)
{
    const EndpointApplication::SessionMessage& message = parameters.session.GetMessage();
    // Each option and each value is an element of its own, so values need no quoting here: relay
    // port 5000 becomes "--port" followed by "5000".
    std::vector<std::wstring> arguments{L"--ip", L"127.0.0.1", L"--port", std::to_wstring(parameters.relayPort),
                                        L"--session", Utility::MultiByteToWide(message.session_id())};
    // Option and value are added or left out together, so the option never appears with an empty
    // value.
    if (!parameters.agentInstance.empty())
    {
        arguments.push_back(L"--agentInstance");
        arguments.push_back(Utility::AsciiToWide(parameters.agentInstance));
    }
    arguments.push_back(L"--type");
    // A session with no type set counts as shared, as does one with any type other than
    // PrivateSession.
    arguments.push_back(message.has_session_type() && message.session_type() == EndpointApplication::PrivateSession
                            ? L"private"
                            : L"shared");
    arguments.push_back(L"--loopbackPort");
    arguments.push_back(std::to_wstring(parameters.loopbackPort));
    return arguments;
}

boost::filesystem::path RemoteControlHostPath()
{
    const std::wstring& folder = Utility::ApplicationInfo::Instance()->GetExecutableDirectory();
    if (folder.empty())
        return boost::filesystem::path(RemoteControlHostFileName);
    // A folder of "/opt/app" gives "/opt/app/TavrinRemoteControlHost"; the path operator supplies
    // the separator.
    return boost::filesystem::path(Utility::WideToMultiByte(folder)) / RemoteControlHostFileName;
}

Process::IProcessPtr StartRemoteControlHostProcess(const RemoteControlHostLaunchParameters& parameters,
                                                   const Process::ExitHandler& exitHandler)
{
    return StartRemoteControlHostProcess(RemoteControlHostPath(), parameters, exitHandler);
}

Process::IProcessPtr StartRemoteControlHostProcess(const boost::filesystem::path& host,
                                                   const RemoteControlHostLaunchParameters& parameters,
                                                   const Process::ExitHandler& exitHandler)
{
    const std::vector<std::wstring> arguments = BuildRemoteControlHostArguments(parameters);
    const Process::IProcessPtr process = Process::CreateProcess(host, arguments, exitHandler);
    // The caller has to keep this handle for as long as the host should run, even if it only cares
    // about the exit handler.
    return boost::make_shared<Process::AttachedProcess>(process);
}

} // namespace RemoteControl
} // namespace Tavrin
