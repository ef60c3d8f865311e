/*
 * Compares the digests and HMACs with what the system's own command-line programs print for the
 * same bytes. Each input is written to a temporary file for the program and passed from memory to
 * the algorithm, once in one call and once in pieces. The program's answer is cut to its first
 * field and put in upper case, so both sides are plain hexadecimal strings.
 */
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Crypto/HmacAlgorithmSha1OpenSsl.h"
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>

#include <random>
#include <string>
#include <vector>

// The digests against coreutils' sha1sum, sha256sum, md5sum and against
// `openssl dgst -hmac`, on inputs around the 64-byte block and a large one.

using Tavrin::Testing::OutsideProgram;
using Tavrin::Testing::RunProgram;
using Tavrin::Testing::TemporaryFile;
using Tavrin::Utility::HashAlgorithmFactory;
using Tavrin::Utility::HashAlgorithmType;
using Tavrin::Utility::HmacAlgorithmSha1OpenSsl;
using Tavrin::Utility::HmacAlgorithmSha256OpenSsl;
using Tavrin::Utility::IDigestAlgorithm;
using Tavrin::Utility::ToHexString;

namespace {

std::string SeededBytes(std::size_t size, unsigned seed)
{
    // The C++ standard fixes the output of this engine for a given seed, so a failing input is the
    // same on every run.
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    // The engine yields 32-bit values; the shift keeps the top 8 bits as one byte.
    for (char& c : bytes)
        c = static_cast<char>(engine() >> 24);
    return bytes;
}

struct Input
{
    const char* name;
    std::string bytes;
};

const std::vector<Input>& Inputs()
{
    // Built at the first call and then shared by both tests. At 55 bytes the padding byte and the
    // 8-byte length still fit one block (55 + 1 + 8 = 64); at 56 they spill into a second.
    static const std::vector<Input> inputs = {
        {"empty", ""},
        {"one byte", "a"},
        {"55 bytes", SeededBytes(55, 1)},
        {"56 bytes", SeededBytes(56, 2)},
        {"64 bytes", SeededBytes(64, 3)},
        {"65 bytes", SeededBytes(65, 4)},
        {"binary 1000 bytes", SeededBytes(1000, 5)},
        {"1 MiB", SeededBytes(1024 * 1024, 6)},
    };
    return inputs;
}

// The first field of the program's answer, in the upper-case form ToHexString writes.
std::string FirstField(const std::string& output)
{
    // The programs print the digest, a space and the file name. If neither separator occurs, the
    // whole output is taken.
    return boost::algorithm::to_upper_copy(output.substr(0, output.find_first_of(" \n")));
}

std::string Digest(IDigestAlgorithm& algorithm, const std::string& bytes)
{
    return ToHexString(algorithm.Compute(bytes.data(), bytes.size()));
}

} // namespace

TEST(HashAlgorithmPeer, AgreesWithCoreutils)
{
    const struct
    {
        HashAlgorithmType type;
        const char* program;
    } algorithms[] = {
        {HashAlgorithmType::Sha1, "sha1sum"},
        {HashAlgorithmType::Sha256, "sha256sum"},
        {HashAlgorithmType::Md5, "md5sum"},
    };
    for (const Input& input : Inputs())
    {
        // The file lives for the whole loop body, since every program started below reads it by
        // path.
        const TemporaryFile file(input.bytes);
        for (const auto& algorithm : algorithms)
        {
            const auto digest = HashAlgorithmFactory::Instance()->Create(algorithm.type);
            const std::string expected =
                FirstField(RunProgram(OutsideProgram(algorithm.program) + " '" + file.Path() + "'"));
            EXPECT_EQ(Digest(*digest, input.bytes), expected) << algorithm.program << ", " << input.name;

            // The same through the incremental form, fed in uneven pieces.
            digest->Init();
            // The step depends on the piece just taken, so the loop header has none. For the empty
            // input the body never runs and Final follows Init directly.
            for (std::size_t at = 0; at < input.bytes.size();)
            {
                // Pieces of 1, 2, 4, 8, 16, 32 and 64 bytes bring the offset to 127, where 127 %
                // 97 = 30 gives 31; the min keeps the last one inside the input.
                const std::size_t piece = std::min<std::size_t>(input.bytes.size() - at, 1 + at % 97);
                digest->Update(input.bytes.data() + at, piece);
                at += piece;
            }
            EXPECT_EQ(ToHexString(digest->Final()), expected) << algorithm.program << " incremental, " << input.name;
        }
    }
}

TEST(HmacAlgorithmPeer, AgreesWithOpensslDgst)
{
    // Keys shorter than the 64-byte block, exactly one block, and longer (hashed first).
    const std::string keys[] = {"", "k", "Jefe", SeededBytes(20, 7), SeededBytes(64, 8), SeededBytes(65, 9),
                                SeededBytes(131, 10)};
    for (const Input& input : Inputs())
    {
        const TemporaryFile file(input.bytes);
        for (const std::string& key : keys)
        {
            // Each case starts a program: every key on the empty, one-byte and one-block
            // inputs, the shortest and the longest on the others.
            const bool everyKey = input.bytes.size() <= 1 || input.bytes.size() == 64;
            // Keys are told apart by address, which works because the loop variable is a reference
            // into the array. Three inputs take all 7 keys and five take 2, so 31 pairs run under
            // each algorithm. Reordering the array changes which keys are kept.
            if (!everyKey && &key != &keys[1] && &key != &keys[6])
                continue;
            // Text keys as `-hmac` takes them, binary ones as hexadecimal.
            const bool textKey = key.find_first_not_of("abcdefghijklmnopqrstuvwxyzJ") == std::string::npos;
            // The empty key counts as text, as the search finds no foreign character; the quotes
            // then make it an empty argument instead of letting -hmac swallow the next word.
            const std::string keyOption = textKey ? "-hmac '" + key + "'" : "-mac HMAC -macopt hexkey:" + ToHexString(key.data(), key.size());

            HmacAlgorithmSha1OpenSsl sha1;
            sha1.SetKey(key.data(), key.size());
            HmacAlgorithmSha256OpenSsl sha256(key.data(), key.size());
            const struct
            {
                // A reference to the objects above, so both are driven through the common
                // interface without being copied.
                IDigestAlgorithm& hmac;
                const char* option;
            } algorithms[] = {{sha1, "-sha1"}, {sha256, "-sha256"}};

            for (const auto& algorithm : algorithms)
            {
                // The -r option prints the digest first, as coreutils does; without it the first
                // field would not be the digest.
                const std::string expected = FirstField(
                    RunProgram(OutsideProgram("openssl") + " dgst " + std::string(algorithm.option) + " " +
                               keyOption + " -r '" + file.Path() + "'"));
                const std::string where = std::string(algorithm.option) + ", key of " + std::to_string(key.size())
                                          + " bytes, " + input.name;
                EXPECT_EQ(Digest(algorithm.hmac, input.bytes), expected) << where;

                algorithm.hmac.Init();
                // A 64-byte input is split into 21 and 43 bytes, a one-byte input into 0 and 1.
                algorithm.hmac.Update(input.bytes.data(), input.bytes.size() / 3);
                algorithm.hmac.Update(input.bytes.data() + input.bytes.size() / 3,
                                      input.bytes.size() - input.bytes.size() / 3);
                EXPECT_EQ(ToHexString(algorithm.hmac.Final()), expected) << where << ", incremental";
            }
        }
    }
}
