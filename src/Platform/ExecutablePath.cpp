#include "Platform/ExecutablePath.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace Tavrin {
namespace Platform {

namespace {

bool ReadExecutableLink(std::string& path)
{
    std::string buffer(256, '\0');
    for (;;)
    {
        const ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0)
            return false;
        // readlink cuts a long target short without saying so: only a result that
        // leaves room in the buffer is known to be whole.
        if (static_cast<std::size_t>(n) < buffer.size())
        {
            buffer.resize(static_cast<std::size_t>(n));
            path.swap(buffer);
            return true;
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

int GetExecutablePath(char* buffer, std::uint32_t* size)
{
    std::string path;
    if (!ReadExecutableLink(path))
    {
        *size = 0;
        return -1;
    }
    const std::uint32_t needed = static_cast<std::uint32_t>(path.size() + 1);
    if (buffer == nullptr || *size < needed)
    {
        *size = needed;
        return -1;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return 0;
}

} // namespace Platform
} // namespace Tavrin
