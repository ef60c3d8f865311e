#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// The process environment.
class Environment
{
public:
    // Sets the variable to the value (as UTF-8), replacing an existing value; throws
    // RuntimeException with the error (EINVAL for an empty name or one holding "=").
    // Takes no lock: call it only where no other thread reads the environment.
    static void SetVariable(const std::string& name, const std::wstring& value);
};

} // namespace Utility
} // namespace Tavrin
