#pragma once

#include <cstdlib>
#include <string>

namespace Tavrin {
namespace Testing {

// Sets (or, without a value, removes) an environment variable of the process while
// it lives and puts the old state back afterwards; programs started meanwhile inherit it.
class ScopedEnvironmentVariable
{
public:
    explicit ScopedEnvironmentVariable(const std::string& name) : ScopedEnvironmentVariable(name, nullptr) {}
    ScopedEnvironmentVariable(const std::string& name, const std::string& value)
        : ScopedEnvironmentVariable(name, value.c_str())
    {
    }
    // A null value removes the variable.
    ScopedEnvironmentVariable(const std::string& name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name.c_str());
        m_hadOld = old != nullptr;
        if (m_hadOld)
            m_old = old;
        if (value != nullptr)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_hadOld)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:

    std::string m_name;
    bool m_hadOld;
    std::string m_old;
};

} // namespace Testing
} // namespace Tavrin
