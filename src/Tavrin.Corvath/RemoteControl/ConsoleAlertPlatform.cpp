/*
 * Shows an alert by running the configured program as the console user and turns the way it ended
 * into a response code. DisplayAlert blocks its thread until the program ends, while a timer on
 * the shared I/O service may kill the program first. The two sides meet in a Watch, which carries
 * the process and the fired flag. The result is 0 with response set, or -1 when the program could
 * not be started or its wait status gives no answer.
 */
#include "Tavrin.Corvath/RemoteControl/ConsoleAlertPlatform.h"

#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <memory>
#include <system_error>

namespace Tavrin {
namespace RemoteControl {
namespace {

const std::string LogPrefix = "[UserPermissionDialog] ";

// What the watchdog's completion shares with the alert thread: it outlives both.
struct Watch
{
    explicit Watch(const std::shared_ptr<Platform::AlertProcess>& alert) : process(alert) {}
    std::shared_ptr<Platform::AlertProcess> process;
    // Atomic because the timer's handler writes it while the alert thread may read it.
    std::atomic<bool> fired{false};
};

void OnWatchdog(const boost::shared_ptr<Watch>& watch, const boost::system::error_code& error)
{
    // A cancelled wait ends up here too: the program has already ended and there is nothing to
    // kill.
    if (error)
        return;
    // Set before Kill, since the kill is what lets Wait return, and DisplayAlert reads the flag
    // soon after.
    watch->fired = true;
    Utility::LogAt{Utility::LogLevel::Error}(LogPrefix + "The alert outlived its time-out; killing it");
    watch->process->Kill();
}

} // namespace

IPermissionAlertPlatform::~IPermissionAlertPlatform() = default;

const std::string ConsoleAlertPlatform::AlertProgramKey = "Tavrin.Corvath.RemoteControl.AlertProgram";
const std::string ConsoleAlertPlatform::DefaultAlertProgram = "/usr/bin/zenity";
const Chrono::steady_clock::duration ConsoleAlertPlatform::WatchdogGrace = boost::chrono::seconds(5);

ConsoleAlertPlatform::ConsoleAlertPlatform()
    : ConsoleAlertPlatform(Utility::ConfigurationManager::Instance()->InternalGet<std::string>(
                               AlertProgramKey, DefaultAlertProgram),
                           &Platform::GetConsoleUser)
{
}

ConsoleAlertPlatform::ConsoleAlertPlatform(const std::string& program, const ConsoleUserLookup& lookup)
    : m_program(program), m_lookup(lookup)
{
}

ConsoleAlertPlatform::~ConsoleAlertPlatform() = default;

Platform::ConsoleUserState ConsoleAlertPlatform::GetConsoleUser(Platform::ConsoleUser& user, std::string& reason)
{
    return m_lookup(user, reason);
}

int ConsoleAlertPlatform::DisplayAlert(const Platform::ConsoleUser& user, const Platform::AlertRequest& request,
                                       unsigned long& response)
{
    // A copy, because the caller's request is const and its program is replaced by the configured
    // one.
    Platform::AlertRequest withProgram = request;
    withProgram.program = m_program;
    std::shared_ptr<Platform::AlertProcess> process;
    try
    {
        process = std::make_shared<Platform::AlertProcess>(user, withProgram);
    }
    catch (const std::system_error& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, LogPrefix + "Could not show the alert to " + user.name + ":");
        return -1;
    }

    const boost::shared_ptr<Watch> watch = boost::make_shared<Watch>(process);
    IO::ManagedTimer watchdog(IO::IOServiceSingleton::Instance()->GetIOService());
    // With a time-out of 60 the kill comes after 65 seconds. With 0 no timer is armed, and Wait
    // lasts as long as the program does.
    if (request.timeoutSeconds > 0)
    {
        watchdog.ExpiresFromNow(boost::chrono::seconds(request.timeoutSeconds) + WatchdogGrace);
        watchdog.AsyncWait([watch](const boost::system::error_code& error) { OnWatchdog(watch, error); });
    }
    if (const Utility::LogAt log{Utility::LogLevel::Debug})
        log(LogPrefix + "Showing the alert (" + std::to_string(process->GetPid()) + ") to " + user.name + " on " +
            user.display);
    const int status = process->Wait();
    watchdog.Cancel();

    // Checked before the wait status, which after a kill says nothing of the user's choice. A
    // program that ends by itself just as the watchdog fires can count as timed out too.
    if (watch->fired)
    {
        response = 3;
        return 0;
    }
    if (!Platform::AlertResponseFromStatus(status, response))
    {
        if (const Utility::LogAt log{Utility::LogLevel::Error})
            log(LogPrefix + "The alert program " + m_program + " ended with wait status " + std::to_string(status));
        return -1;
    }
    return 0;
}

} // namespace RemoteControl
} // namespace Tavrin
