#pragma once

#include "Utility/Exceptions/IStackTrace.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {

class StackTraceGenerator;

// Makes the platform's generator (StackTraceGeneratorUnix).
struct StackTraceGeneratorCreator
{
    static StackTraceGenerator* Create();
};

// Takes stack traces of the calling thread. Stateless: Generate() may run on
// several threads at once.
class StackTraceGenerator
    : public Singleton<StackTraceGenerator, StackTraceGeneratorCreator, LifetimePolicyAtExit<StackTraceGenerator>>
{
public:
    // Captures the calling thread's stack now, the generator's own frames included.
    virtual boost::shared_ptr<IStackTrace> Generate() = 0;
};

} // namespace Utility
} // namespace Tavrin
