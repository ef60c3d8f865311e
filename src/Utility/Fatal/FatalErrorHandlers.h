#pragma once

// The process's last words: once installed, an allocation failure, a terminate, an
// unexpected exception, a failed assertion and the crash signals SIGILL, SIGBUS,
// SIGFPE, SIGSEGV and SIGSYS each write one Fatal (an assertion: Error) message
// through the logger, with a stack trace where one can be taken, and end the process.

#include "Utility/Exceptions/SourceLocation.h"

#include <string>

namespace Tavrin {
namespace Utility {

// Called once at start-up, before anything else of the application runs: creates
// the TerminateHandler, UnexpectedHandler and NewHandler (each installs its hook),
// installs AssertionFailed as the assertion handler and creates the
// UnixSignalHandler. A later call installs the assertion handler again, nothing else.
void InstallFatalErrorHandlers();

// The assertion handler: logs "Assertion failed:" at Error with an XAssertion of the
// arguments attached (its diagnostic text follows on the next lines) and aborts.
[[noreturn]] void AssertionFailed(const Core::SourceLocation& location, const char* expression,
                                  const char* message);

// Shared by the terminate and unexpected-exception handlers: logs message +
// "\nStack Trace\n" + a stack trace taken now at Fatal (the bare message if building
// that text fails) and aborts. Logs nothing when Fatal is not enabled, and aborts at
// once when the same thread is already inside it.
[[noreturn]] void AbortWithStackTrace(const std::string& message);

} // namespace Utility
} // namespace Tavrin
