#pragma once

#include "Utility/Exceptions/StackTraceGenerator.h"

namespace Tavrin {
namespace Utility {

// Stack traces through backtrace(), up to 1024 frames; the frame texts come from
// backtrace_symbols when first read (StackTraceUnix). Function names appear in
// them for symbols the executable exports (it is linked with -rdynamic).
class StackTraceGeneratorUnix : public StackTraceGenerator
{
public:
    boost::shared_ptr<IStackTrace> Generate() override;
};

} // namespace Utility
} // namespace Tavrin
