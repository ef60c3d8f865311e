/*
 * Keeps the process's assertion handler in one atomic slot; a failed check loads it and calls it
 * on its own thread. The default handler returns, so with it execution goes on after the failed
 * check.
 */
#include "Utility/Fatal/AssertionHandler.h"

#include <atomic>
#include <cstdio>

namespace Tavrin {
namespace Core {
namespace {

std::atomic<AssertionHandler> g_handler{&DefaultAssertionHandler};

} // namespace

void SetAssertionHandler(AssertionHandler handler)
{
    // Null is replaced here, so the slot never holds null and ReportAssertionFailure can call it
    // unchecked.
    g_handler.store(handler != nullptr ? handler : &DefaultAssertionHandler);
}

AssertionHandler GetAssertionHandler()
{
    return g_handler.load();
}

void DefaultAssertionHandler(const SourceLocation& location, const char* expression, const char* /*message*/)
{
    std::fprintf(stderr, "Assertion failed: %s location %s:%lld (%s)\n", expression, location.file,
                 static_cast<long long>(location.line), location.function);
    std::fflush(stderr);
}

void ReportAssertionFailure(const SourceLocation& location, const char* expression, const char* message)
{
    GetAssertionHandler()(location, expression, message);
}

} // namespace Core
} // namespace Tavrin
