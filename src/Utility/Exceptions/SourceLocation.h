#pragma once

#include <cstdint>

namespace Tavrin {
namespace Core {

// Where an exception was thrown or a mutex was made. The texts are literals with
// static lifetime; the location never owns them.
struct SourceLocation
{
    constexpr SourceLocation(const char* function, const char* file, std::int64_t line) noexcept
        : function(function), file(file), line(line)
    {
    }

    const char* function;
    const char* file;
    std::int64_t line;
};

} // namespace Core
} // namespace Tavrin

// The location of the expression that names it.
#define TAVRIN_SOURCE_LOCATION ::Tavrin::Core::SourceLocation(__PRETTY_FUNCTION__, __FILE__, __LINE__)
