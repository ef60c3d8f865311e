#pragma once

#include "IO/Chrono.h"
#include "Tavrin.Corvath/RemoteControl/IPermissionAlertPlatform.h"

#include <boost/function.hpp>

#include <string>

namespace Tavrin {
namespace RemoteControl {

// The system's alert: the console user from sd-login (Platform::GetConsoleUser) and
// the alert program (Platform::AlertProcess, zenity by default) run as that user.
//
// The program is trusted to end at its own time-out, and not relied on to: a
// watchdog on the runtime's timers kills it once its time-out and WatchdogGrace
// have passed, and the alert then counts as timed out (response 3).
class ConsoleAlertPlatform : public IPermissionAlertPlatform
{
public:
    typedef boost::function<Platform::ConsoleUserState(Platform::ConsoleUser&, std::string&)> ConsoleUserLookup;

    // The configuration key that names the alert program, and its default.
    static const std::string AlertProgramKey;   // "Tavrin.Corvath.RemoteControl.AlertProgram"
    static const std::string DefaultAlertProgram; // "/usr/bin/zenity"
    static const Chrono::steady_clock::duration WatchdogGrace; // 5 s

    // The program from the configuration, the console user from sd-login.
    ConsoleAlertPlatform();
    ConsoleAlertPlatform(const std::string& program, const ConsoleUserLookup& lookup);
    ~ConsoleAlertPlatform() override;

    Platform::ConsoleUserState GetConsoleUser(Platform::ConsoleUser& user, std::string& reason) override;
    int DisplayAlert(const Platform::ConsoleUser& user, const Platform::AlertRequest& request,
                     unsigned long& response) override;

private:
    const std::string m_program;
    const ConsoleUserLookup m_lookup;
};

} // namespace RemoteControl
} // namespace Tavrin
