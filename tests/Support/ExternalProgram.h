#pragma once

// Runs a real program from the machine for peer tests: the input goes to its
// standard input through a temporary file, its standard output comes back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

// The standard output of `command < input`, run by /bin/sh. A program that cannot
// be started or exits with a status other than 0 fails the calling test.
inline std::string RunProgram(const std::string& command, const std::string& input)
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tavrin-peer-XXXXXX";
    const int descriptor = ::mkstemp(&path[0]);
    if (descriptor < 0)
    {
        ADD_FAILURE() << "mkstemp failed";
        return std::string();
    }
    ::close(descriptor);
    std::ofstream(path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));

    std::string output;
    FILE* pipe = ::popen((command + " < '" + path + "'").c_str(), "r");
    if (pipe == nullptr)
        ADD_FAILURE() << "cannot start: " << command;
    else
    {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        const int status = ::pclose(pipe);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << command << " ended with status " << status;
    }
    ::unlink(path.c_str());
    return output;
}

// The inputs every encoding is checked on against its outside program: empty, every
// length of a final group, all 256 byte values, and 1 MiB of seeded random bytes.
inline std::vector<std::pair<std::string, std::string>> EncodingPeerInputs()
{
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""}, {"1 byte", "\xFB"}, {"2 bytes", "\xFB\xFF"}, {"3 bytes", "abc"},
        {"4 bytes", std::string("\0\0\0\xFF", 4)}, {"5 bytes", "\x01\x23\x45\x67\x89"}};
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    inputs.emplace_back("binary", all);
    std::string large(1u << 20, '\0');
    std::uint32_t state = 0x12345678;
    for (char& c : large)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    inputs.emplace_back("1 MiB", large);
    return inputs;
}

} // namespace Testing
} // namespace Tavrin
