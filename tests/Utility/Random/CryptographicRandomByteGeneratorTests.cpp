#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using Tavrin::Utility::CryptographicRandomByteGenerator;

TEST(CryptographicRandomByteGenerator, FillsExactlyTheBytesAsked)
{
    CryptographicRandomByteGenerator generator;
    std::string buffer(66, '\0');
    generator.Generate(&buffer[1], 64);
    EXPECT_EQ(buffer.front(), '\0');
    EXPECT_EQ(buffer.back(), '\0');
    // 64 zero bytes from a working source are beyond belief.
    EXPECT_NE(buffer.substr(1, 64), std::string(64, '\0'));
    generator.Generate(nullptr, 0);

    std::string again(64, '\0');
    generator.Generate(&again[0], again.size());
    EXPECT_NE(again, buffer.substr(1, 64));
}

// Small draws come from a block of bytes kept per thread: a forked child inherits
// the parent's block, and must not hand out the bytes the parent will hand out next.
TEST(CryptographicRandomByteGenerator, ForkedChildDrawsOtherBytesThanItsParent)
{
    CryptographicRandomByteGenerator generator;
    unsigned char first[16];
    generator.Generate(first, sizeof first);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        unsigned char drawn[16];
        generator.Generate(drawn, sizeof drawn);
        const bool written = ::write(pipeEnds[1], drawn, sizeof drawn) == static_cast<ssize_t>(sizeof drawn);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    unsigned char parent[16];
    generator.Generate(parent, sizeof parent);
    unsigned char fromChild[16];
    std::size_t got = 0;
    while (got < sizeof fromChild)
    {
        const ssize_t n = ::read(pipeEnds[0], fromChild + got, sizeof fromChild - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof fromChild);
    EXPECT_NE(std::memcmp(parent, fromChild, sizeof parent), 0);
}

// Each thread draws from a block of its own; two threads never get the same bytes.
TEST(CryptographicRandomByteGenerator, ThreadsDrawDifferentBytes)
{
    CryptographicRandomByteGenerator generator;
    std::vector<std::string> drawn(4, std::string(16 * 300, '\0'));
    std::vector<std::thread> threads;
    for (std::string& bytes : drawn)
        threads.emplace_back([&generator, &bytes] {
            for (std::size_t i = 0; i < bytes.size(); i += 16)
                generator.Generate(&bytes[i], 16);
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> ids;
    for (const std::string& bytes : drawn)
        for (std::size_t i = 0; i < bytes.size(); i += 16)
            ids.insert(bytes.substr(i, 16));
    EXPECT_EQ(ids.size(), drawn.size() * 300);
}
