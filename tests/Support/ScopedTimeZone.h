#pragma once

#include "Support/ScopedEnvironmentVariable.h"

#include <ctime>
#include <optional>
#include <string>

namespace Tavrin {
namespace Testing {

// Sets TZ (a POSIX time-zone text such as "<-0330>3:30") for the process while it
// lives; programs started meanwhile inherit it.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const std::string& zone)
    {
        m_variable.emplace("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        m_variable.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironmentVariable> m_variable;
};

} // namespace Testing
} // namespace Tavrin
