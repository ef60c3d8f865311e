#pragma once

#include <cstdint>

namespace Tavrin {
namespace Utility {

// Severity of a log message. A lower number is more severe: a message of level L is
// written when L is at most the configured level.
enum class LogLevel : std::int32_t
{
    Fatal = 1,
    Error = 2,
    Info = 3,
    Debug = 4,
};

} // namespace Utility
} // namespace Tavrin
