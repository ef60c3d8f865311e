/*
 * Runs one set of tests over the SHA-1, SHA-256 and MD5 digests built on OpenSSL. A table supplies
 * the constructor, digest length, known digests and error prefix, and the fixture builds a new
 * object from it for each test. The one-shot Compute needs no preparation, while Update and Final
 * work only between an Init and the Final that ends it.
 */
#include "Utility/Crypto/HashAlgorithmOpenSsl.h"

#include "Utility/Crypto/HashAlgorithmMD5OpenSsl.h"
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using Tavrin::Utility::HashAlgorithmMD5OpenSsl;
using Tavrin::Utility::HashAlgorithmOpenSsl;
using Tavrin::Utility::HashAlgorithmSha1OpenSsl;
using Tavrin::Utility::HashAlgorithmSha256OpenSsl;
using Tavrin::Utility::RuntimeException;
using Tavrin::Utility::ToHexString;

namespace {

std::string MessageOf(const RuntimeException& e)
{
    // The lookup gives null when no message is attached; the empty string then fails the
    // comparison instead of crashing the test.
    const std::string* message = boost::get_error_info<Tavrin::Utility::TagErrorMessage>(e);
    return message != nullptr ? *message : std::string();
}

struct Algorithm
{
    const char* name;
    // A plain function pointer keeps the table a simple array while each row still builds its own
    // class.
    std::unique_ptr<HashAlgorithmOpenSsl> (*make)();
    std::size_t length;
    const char* ofEmpty;
    const char* ofAbc;
    // Start of the error text: "HashAlgorithmSha1OpenSsl SHA1" and "_Update failed" make up the
    // message expected from a refused update.
    const char* messagePrefix;
};

template <typename T>
std::unique_ptr<HashAlgorithmOpenSsl> Make()
{
    return std::make_unique<T>();
}

const Algorithm kAlgorithms[] = {
    {"SHA-1", &Make<HashAlgorithmSha1OpenSsl>, 20, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
     "A9993E364706816ABA3E25717850C26C9CD0D89D", "HashAlgorithmSha1OpenSsl SHA1"},
    {"SHA-256", &Make<HashAlgorithmSha256OpenSsl>, 32,
     "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "HashAlgorithmSha256OpenSsl SHA256"},
    {"MD5", &Make<HashAlgorithmMD5OpenSsl>, 16, "D41D8CD98F00B204E9800998ECF8427E", "900150983CD24FB0D6963F7D28E17F72",
     "HashAlgorithmMD5OpenSsl MD5"},
};

class HashAlgorithmOpenSslTest : public testing::TestWithParam<Algorithm>
{
protected:
    // GoogleTest constructs the fixture anew for every test, so each one starts with a digest on
    // which Init was never called.
    std::unique_ptr<HashAlgorithmOpenSsl> digest = GetParam().make();
};

} // namespace

TEST_P(HashAlgorithmOpenSslTest, OneShotGivesTheKnownDigests)
{
    EXPECT_EQ(digest->GetHashLength(), GetParam().length);
    // A null pointer is accepted as long as the length is zero.
    EXPECT_EQ(ToHexString(digest->Compute(nullptr, 0)), GetParam().ofEmpty);
    EXPECT_EQ(ToHexString(digest->Compute("abc", 3)), GetParam().ofAbc);
    EXPECT_EQ(ToHexString(digest->Compute(Tavrin::Utility::SimpleBuffer(std::string("abc")))), GetParam().ofAbc);
}

TEST_P(HashAlgorithmOpenSslTest, IncrementalGivesTheSameDigestInEveryChunkSize)
{
    // 300 bytes span several 64-byte blocks, so the chunks end at many different offsets within a
    // block.
    const std::string text(300, 'x');
    const std::string expected = ToHexString(digest->Compute(text.data(), text.size()));
    // A chunk of 7 gives 42 full pieces and a last one of 6, which the min cuts to size; a chunk
    // of 300 is a single update.
    for (std::size_t chunk = 1; chunk <= text.size(); ++chunk)
    {
        digest->Init();
        for (std::size_t at = 0; at < text.size(); at += chunk)
            digest->Update(text.data() + at, std::min(chunk, text.size() - at));
        ASSERT_EQ(ToHexString(digest->Final()), expected) << "chunk " << chunk;
    }
}

TEST_P(HashAlgorithmOpenSslTest, OneShotLeavesAnIncrementalDigestInProgressAlone)
{
    digest->Init();
    digest->Update("a", 1);
    // Compute must use a state of its own here, or the "a" already fed would be lost and the final
    // digest would not be that of "abc".
    EXPECT_EQ(ToHexString(digest->Compute(nullptr, 0)), GetParam().ofEmpty);
    digest->Update("bc", 2);
    EXPECT_EQ(ToHexString(digest->Final()), GetParam().ofAbc);

    // Init starts over in the middle of a digest.
    digest->Init();
    // These bytes must leave no trace after the second Init.
    digest->Update("zzz", 3);
    digest->Init();
    digest->Update("abc", 3);
    EXPECT_EQ(ToHexString(digest->Final()), GetParam().ofAbc);
}

// OpenSSL calls through an unset function pointer when a context that was never
// started is updated; the digest refuses instead of crashing.
TEST_P(HashAlgorithmOpenSslTest, UpdateOrFinalWithoutInitThrowsInsteadOfCrashing)
{
    try
    {
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        digest->Update("a", 1);
        FAIL() << "Update before Init was accepted";
    }
    catch (const RuntimeException& e)
    {
        EXPECT_EQ(MessageOf(e), std::string(GetParam().messagePrefix) + "_Update failed");
    }
    EXPECT_THROW(digest->Final(), RuntimeException);

    // Final without data is valid after Init, but it closes the digest, so both calls below are
    // refused again.
    digest->Init();
    digest->Final();
    EXPECT_THROW(digest->Update("a", 1), RuntimeException);
    EXPECT_THROW(digest->Final(), RuntimeException);
}

TEST_P(HashAlgorithmOpenSslTest, RefusesAnOutputBufferShorterThanTheDigest)
{
    // One byte more than the longest digest, so that even SHA-256 leaves a guard byte at index 32.
    unsigned char out[33];
    std::fill(std::begin(out), std::end(out), 0xAA);
    EXPECT_THROW(digest->Compute("abc", 3, out, GetParam().length - 1), RuntimeException);
    // The refusal has to come before anything is written to the caller's buffer.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(digest->Compute("abc", 3, out, GetParam().length), GetParam().length);
    EXPECT_EQ(ToHexString(out, GetParam().length), GetParam().ofAbc);
    EXPECT_EQ(out[GetParam().length], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Digests, HashAlgorithmOpenSslTest, testing::ValuesIn(kAlgorithms),
                         [](const testing::TestParamInfo<Algorithm>& info) {
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name, so "SHA-256" becomes "SHA256".
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });
