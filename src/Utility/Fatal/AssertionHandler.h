#pragma once

// The process-wide assertion hook.
//
//   TAVRIN_ASSERT(queue.IsCurrent());
//   TAVRIN_ASSERT_MESSAGE(size <= capacity, "the ring buffer overran");
//
// A failed check calls the installed handler with the check's location and text.
// The default handler writes "Assertion failed: <expression> location <file>:<line>
// (<function>)" to standard error and returns; InstallFatalErrorHandlers installs
// Utility::AssertionFailed, which logs at Error and aborts.

#include "Utility/Exceptions/SourceLocation.h"

namespace Tavrin {
namespace Core {

// message may be null.
typedef void (*AssertionHandler)(const SourceLocation& location, const char* expression, const char* message);

// Puts handler into the process-wide slot; a null handler puts the default back.
void SetAssertionHandler(AssertionHandler handler);

// The handler in the slot (never null).
AssertionHandler GetAssertionHandler();

void DefaultAssertionHandler(const SourceLocation& location, const char* expression, const char* message);

// Calls the handler in the slot.
void ReportAssertionFailure(const SourceLocation& location, const char* expression, const char* message);

} // namespace Core
} // namespace Tavrin

#define TAVRIN_ASSERT_MESSAGE(expression, message)                                                               \
    ((expression) ? static_cast<void>(0)                                                                         \
                  : ::Tavrin::Core::ReportAssertionFailure(TAVRIN_SOURCE_LOCATION, #expression, (message)))

#define TAVRIN_ASSERT(expression) TAVRIN_ASSERT_MESSAGE(expression, nullptr)
