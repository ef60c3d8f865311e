#pragma once

// Files of seeded pseudo-random bytes for transfers, and the SHA-256 of what arrived:
//
//   const std::string sent = WriteSeededFile(folder + "/a.in", 64 << 20, 1);
//   ... the bytes travel to folder + "/a.out" ...
//   std::uint64_t size = 0;
//   EXPECT_EQ(FileDigest(folder + "/a.out", size), sent);

#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Text/HexEncoding.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// Writes count pseudo-random bytes of seed to path; their SHA-256 as hex.
inline std::string WriteSeededFile(const std::string& path, std::uint64_t count, std::uint64_t seed)
{
    std::ofstream file(path, std::ios::binary);
    Utility::HashAlgorithmSha256OpenSsl digest;
    digest.Init();
    std::vector<std::uint64_t> chunk(1 << 17);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (count > 0)
    {
        for (std::uint64_t& word : chunk)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size() * 8));
        file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        digest.Update(chunk.data(), n);
        count -= n;
    }
    return Utility::ToHexString(digest.Final());
}

// The SHA-256 of a file as hex, and its size.
inline std::string FileDigest(const std::string& path, std::uint64_t& size)
{
    std::ifstream file(path, std::ios::binary);
    Utility::HashAlgorithmSha256OpenSsl digest;
    digest.Init();
    std::vector<char> chunk(1 << 20);
    size = 0;
    while (file)
    {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize n = file.gcount();
        if (n <= 0)
            break;
        digest.Update(chunk.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    return Utility::ToHexString(digest.Final());
}

} // namespace Testing
} // namespace Tavrin
