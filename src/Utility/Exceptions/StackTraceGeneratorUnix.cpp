/*
 * Captures the calling thread's return addresses with backtrace() and leaves their conversion to
 * text to StackTraceUnix.
 */
#include "Utility/Exceptions/StackTraceGeneratorUnix.h"

#include "Utility/Exceptions/StackTraceUnix.h"

#include <boost/make_shared.hpp>

#include <execinfo.h>

namespace Tavrin {
namespace Utility {

namespace {
// With 8-byte pointers the array takes 8 KiB of stack; deeper call stacks lose their outermost
// frames.
constexpr int MaxFrames = 1024;
}

boost::shared_ptr<IStackTrace> StackTraceGeneratorUnix::Generate()
{
    boost::shared_ptr<StackTraceUnix> trace = boost::make_shared<StackTraceUnix>();
    void* addresses[MaxFrames];
    const int count = backtrace(addresses, MaxFrames);
    trace->AppendAddresses(addresses, count);
    return trace;
}

} // namespace Utility
} // namespace Tavrin
