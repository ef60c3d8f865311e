/*
 * Writes the given bytes to a newly made file under TMPDIR, or under /tmp when that is unset or
 * empty. Copying is barred, as two objects with one path would both unlink it.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace Tavrin {
namespace Testing {

// A file with the given bytes in the temporary folder, removed when the object goes.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& bytes)
    {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tavrin-XXXXXX";
        // mkstemp puts the chosen name over the X's in pattern itself, so it needs a writable
        // buffer, and pattern holds the real path afterwards.
        const int fd = ::mkstemp(&pattern[0]);
        if (fd == -1)
            throw std::runtime_error("mkstemp failed");
        ::close(fd);
        m_path = pattern;
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + m_path);
    }
    ~TemporaryFile() { ::unlink(m_path.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace Testing
} // namespace Tavrin
