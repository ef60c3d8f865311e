#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Utility {

// Logs the crash signals SIGILL, SIGBUS, SIGFPE, SIGSEGV and SIGSYS at Fatal with a
// stack trace, then lets the signal end the process as it would have without us (a
// parent sees the process killed by that signal). Creating the instance installs
// the handler; the signal actions stay installed for the life of the process.
//
// The handler runs on an alternate signal stack so that a stack overflow is still
// reported. Such a stack belongs to one thread: the creating thread gets one, and
// every other thread that should report its own stack overflow calls
// PrepareCurrentThread() when it starts.
class UnixSignalHandler
    : public Singleton<UnixSignalHandler, CreationPolicyNew<UnixSignalHandler>, LifetimePolicyAtExit<UnixSignalHandler>>
{
public:
    ~UnixSignalHandler() override;

    // Gives the calling thread an alternate signal stack of its own, freed when the
    // thread ends. Does nothing when the thread already has one from us.
    static void PrepareCurrentThread();

    // The name of a signal of this platform ("SIGSEGV"), "Unknown" for the numbers
    // that have none here (the platform's extra signals SIGSTKFLT and SIGPWR among them).
    static std::string GetSignalName(int signalNumber);

    // The logged text: "Unix signal #" + number + "(" + name + ")\n" + "\nStack
    // Trace:\n" + the frames.
    static std::string FormatSignalMessage(int signalNumber, const std::string& stackTrace);

private:
    friend struct CreationPolicyNew<UnixSignalHandler>;
    UnixSignalHandler();

    static void HandleSignal(int signalNumber);
};

} // namespace Utility
} // namespace Tavrin
