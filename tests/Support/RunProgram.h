#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

// Runs a shell command line and returns what it wrote to standard output; throws
// std::runtime_error when it cannot be started or ends with a status other than 0.
// For peer tests that compare with a real program; callers quote their arguments.
inline std::string RunProgram(const std::string& commandLine)
{
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot start: " + commandLine);
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed (status " + std::to_string(status) + "): " + commandLine);
    return output;
}

// A file with the given bytes in the temporary folder, removed when the object goes.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& bytes)
    {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tavrin-XXXXXX";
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
