#pragma once

#include <cstdint>

namespace Tavrin {
namespace Platform {

// The executable's absolute path, in the manner of macOS's _NSGetExecutablePath:
// when *size (in bytes, the terminating NUL included) is large enough, copies the
// NUL-terminated path into buffer and returns 0; otherwise returns -1 and sets *size
// to the size needed (buffer may then be null). On Linux the path is the target of
// /proc/self/exe, read into a buffer that grows until the whole path fits; when it
// cannot be read at all, the result is -1 with *size 0.
int GetExecutablePath(char* buffer, std::uint32_t* size);

} // namespace Platform
} // namespace Tavrin
