#pragma once

// The trace lines of the channel interfaces, written under the log namespace
// "Tavrin.Library.IO.Channels" behind the channel's prefix. Text is built only when
// the namespace is enabled at the line's level.

#include "IO/Channels/ChannelHandlers.h"
#include "Utility/Logging/LogLevel.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {

class ChannelTrace
{
public:
    static const std::string& Namespace();

    // "[" + className + " " + 8 random Base32 characters + "] ": the log prefix that
    // names one object in every line it writes.
    static std::string MakePrefix(const char* className);

    static bool IsEnabled(Utility::LogLevel level);

    // prefix + text at Debug, when enabled.
    static void Debug(const std::string& prefix, const char* text);

    // Logs "<operation> <requested>" at Debug and returns a completion that logs
    // "<operation> succeeded <n> of <requested>" at Debug, or "<operation> failed <n>
    // of <requested>" with the error at Error, and then calls handler in the same
    // context. The completion keeps its own copy of prefix, so it may run after the
    // channel that made it is gone. When the
    // namespace is off at call time handler itself is returned: no per-operation cost.
    static IOHandler TraceIO(const std::string& prefix, const char* operation, std::size_t requested,
                             const IOHandler& handler);
    // The same without sizes.
    static SimpleHandler TraceSimple(const std::string& prefix, const char* operation,
                                     const SimpleHandler& handler);
};

} // namespace Channels
} // namespace IO
} // namespace Tavrin
