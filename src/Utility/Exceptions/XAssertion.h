#pragma once

#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Utility {

// A failed assertion, built by the assertion handler. Its TagErrorMessage is
// "Assertion failed: " + expression, followed by "\n" + message when a message
// is given (message may be null).
class XAssertion : public TracedException
{
public:
    XAssertion(const Core::SourceLocation& location, const char* expression, const char* message);
};

} // namespace Utility
} // namespace Tavrin
