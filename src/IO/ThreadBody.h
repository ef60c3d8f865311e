#pragma once

#include <boost/function.hpp>

#include <string>

namespace Tavrin {
namespace IO {

// Runs the body of a runtime thread (an I/O thread, a synchronous-call worker),
// with an alternate signal stack of the thread's own so that a stack overflow on
// it is reported by the crash handler. The runtime does not catch what its handlers throw: an exception that escapes
// body ends the process. It is logged at Fatal, when Fatal is enabled, as
// "[" + threadName + "] An unexpected exception occurred. Program will be
// terminated." followed by the exception's what() text for a standard
// exception; then the process aborts, also when nothing was logged.
void RunThreadBody(const std::string& threadName, const boost::function<void()>& body);

// Logs "[" + threadName + "] " + text at Info when Info is enabled.
void LogThreadEvent(const std::string& threadName, const char* text);

} // namespace IO
} // namespace Tavrin
