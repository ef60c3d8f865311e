/*
 * Wraps completion handlers in function objects that log the outcome and then call the original
 * handler. TraceIO and TraceSimple decide once, at the start of an operation, whether to wrap; a
 * wrapped completion checks the log level again when it runs, so a level changed in between
 * affects its lines.
 */
#include "IO/Channels/ChannelTrace.h"

#include "Utility/Logging/LogAt.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"

#include <boost/lexical_cast.hpp>

namespace Tavrin {
namespace IO {
namespace Channels {

namespace {

using Utility::LogLevel;
using Utility::LogAt;

// The outcome brings its own spaces: operation "read", outcome " succeeded ", n 5 and requested 10
// give "read succeeded 5 of 10" after the prefix.
std::string Sized(const std::string& prefix, const char* operation, const char* outcome, std::size_t n,
                  std::size_t requested)
{
    return prefix + operation + outcome + boost::lexical_cast<std::string>(n) + " of " +
           boost::lexical_cast<std::string>(requested);
}

// The completions hold a copy of the prefix, not the channel's own: an implementation
// may post a completion that runs after its channel is gone (a zero-byte read of the
// message-to-stream adapter, say), and tracing costs the copy only while it is on.
struct TracedIO
{
    std::string prefix;
    // Only the pointer is kept, unlike the prefix, so the text must outlive the completion, as a
    // string literal does.
    const char* operation;
    std::size_t requested;
    IOHandler handler;

    void operator()(const boost::system::error_code& error, std::size_t n) const
    {
        if (!error)
        {
            if (const LogAt log{ChannelTrace::Namespace(), LogLevel::Debug})
                log(Sized(prefix, operation, " succeeded ", n, requested));
        }
        else if (const LogAt log{ChannelTrace::Namespace(), LogLevel::Error})
        {
            log(error, Sized(prefix, operation, " failed ", n, requested));
        }
        // Called last and outside the level checks, so it runs whether or not a line was written,
        // and the outcome is logged before anything the handler logs itself.
        handler(error, n);
    }
};

struct TracedSimple
{
    std::string prefix;
    const char* operation;
    SimpleHandler handler;

    void operator()(const boost::system::error_code& error) const
    {
        if (!error)
        {
            if (const LogAt log{ChannelTrace::Namespace(), LogLevel::Debug})
                log(prefix + operation + " succeeded");
        }
        else if (const LogAt log{ChannelTrace::Namespace(), LogLevel::Error})
        {
            log(error, prefix + operation + " failed");
        }
        handler(error);
    }
};

} // namespace

const std::string& ChannelTrace::Namespace()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static const std::string name("Tavrin.Library.IO.Channels");
    return name;
}

std::string ChannelTrace::MakePrefix(const char* className)
{
    return std::string("[") + className + " " + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) +
           "] ";
}

bool ChannelTrace::IsEnabled(LogLevel level)
{
    return static_cast<bool>(LogAt(Namespace(), level));
}

void ChannelTrace::Debug(const std::string& prefix, const char* text)
{
    if (const LogAt log{Namespace(), LogLevel::Debug})
        log(prefix + text);
}

IOHandler ChannelTrace::TraceIO(const std::string& prefix, const char* operation, std::size_t requested,
                                const IOHandler& handler)
{
    // Tested at Error rather than Debug because failures are logged at that level: with Debug off,
    // the wrapper is still needed to report them.
    if (!IsEnabled(LogLevel::Error))
        return handler;
    // Not passed through Debug(), which would need the text with the size built before its level
    // check.
    if (const LogAt log{Namespace(), LogLevel::Debug})
        log(prefix + operation + " " + boost::lexical_cast<std::string>(requested));
    return TracedIO{prefix, operation, requested, handler};
}

SimpleHandler ChannelTrace::TraceSimple(const std::string& prefix, const char* operation, const SimpleHandler& handler)
{
    if (!IsEnabled(LogLevel::Error))
        return handler;
    Debug(prefix, operation);
    return TracedSimple{prefix, operation, handler};
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
