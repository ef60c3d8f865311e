/*
 * Checks the keyed digests built on OpenSSL against RFC values and pins down how long a key and a
 * digest in progress last. The key is set by the constructor or SetKey and copied; Init starts a
 * digest with the key of that moment, and Final ends it. Compute stands apart from that sequence
 * and takes the current key.
 */
#include "Utility/Crypto/HmacAlgorithmOpenSsl.h"

#include "Utility/Text/HexEncoding.h"
#include "Utility/Crypto/HmacAlgorithmSha1OpenSsl.h"
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::HmacAlgorithmSha1OpenSsl;
using Tavrin::Utility::HmacAlgorithmSha256OpenSsl;
using Tavrin::Utility::IHmacAlgorithm;
using Tavrin::Utility::RuntimeException;
using Tavrin::Utility::ToHexString;

namespace {

std::string MessageOf(const RuntimeException& e)
{
    // Null means that no message was attached; the empty string then simply fails the comparison.
    const std::string* message = boost::get_error_info<Tavrin::Utility::TagErrorMessage>(e);
    return message != nullptr ? *message : std::string();
}

std::string Hmac(IHmacAlgorithm& hmac, const std::string& data)
{
    return ToHexString(hmac.Compute(data.data(), data.size()));
}

// RFC 2202 and RFC 4231 test case 2, and the empty key over the empty message.
const std::string kJefe = "Jefe";
// 28 bytes long; the key change test below splits it into 10 and 18.
const std::string kJefeData = "what do ya want for nothing?";
const char kSha1Jefe[] = "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79";
const char kSha256Jefe[] = "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843";
const char kSha1Empty[] = "FBDB1D1B18AA6C08324B7D64B71FB76370690E1D";
const char kSha256Empty[] = "B613679A0814D9EC772F95D778C35FC5FF1697C493715653C6C712144292C5AD";

} // namespace

TEST(HmacAlgorithmOpenSsl, GivesTheRfcDigests)
{
    HmacAlgorithmSha1OpenSsl sha1;
    sha1.SetKey(kJefe.data(), kJefe.size());
    EXPECT_EQ(sha1.GetHashLength(), 20u);
    EXPECT_EQ(Hmac(sha1, kJefeData), kSha1Jefe);

    HmacAlgorithmSha256OpenSsl sha256(kJefe.data(), kJefe.size());
    EXPECT_EQ(sha256.GetHashLength(), 32u);
    EXPECT_EQ(Hmac(sha256, kJefeData), kSha256Jefe);

    // RFC 4231 test case 6: a 131-byte key, longer than the block, is hashed first.
    const std::string longKey(131, '\xaa');
    // The same object is keyed a second time, so this also shows that a new key replaces the one
    // from the constructor.
    sha256.SetKey(longKey.data(), longKey.size());
    EXPECT_EQ(Hmac(sha256, "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54");
}

TEST(HmacAlgorithmOpenSsl, AnEmptyKeyIsAKeyOfLengthZero)
{
    HmacAlgorithmSha1OpenSsl sha1;
    // Length zero makes the null pointer valid and still counts as setting a key, here in place of
    // the one the object started with.
    sha1.SetKey(nullptr, 0);
    EXPECT_EQ(Hmac(sha1, ""), kSha1Empty);
    HmacAlgorithmSha256OpenSsl sha256(nullptr, 0);
    EXPECT_EQ(Hmac(sha256, ""), kSha256Empty);
    // The incremental form, with no Update at all, has to agree with the one-shot value.
    sha256.Init();
    EXPECT_EQ(ToHexString(sha256.Final()), kSha256Empty);
}

TEST(HmacAlgorithmOpenSsl, ANewKeyTakesEffectAtTheNextInitOrCompute)
{
    HmacAlgorithmSha256OpenSsl hmac(nullptr, 0);
    // Starts under the empty key; everything up to the matching Final belongs to that key.
    hmac.Init();
    hmac.Update(kJefeData.data(), 10);
    hmac.SetKey(kJefe.data(), kJefe.size());
    // The digest in progress keeps the key it started with; the one-shot uses the new one.
    EXPECT_EQ(Hmac(hmac, kJefeData), kSha256Jefe);
    hmac.Update(kJefeData.data() + 10, kJefeData.size() - 10);
    // A second object computes the reference value, as there is no constant for this message under
    // the empty key.
    HmacAlgorithmSha256OpenSsl emptyKey(nullptr, 0);
    EXPECT_EQ(ToHexString(hmac.Final()), Hmac(emptyKey, kJefeData));

    // Only this Init brings the new key into the incremental form.
    hmac.Init();
    hmac.Update(kJefeData.data(), kJefeData.size());
    EXPECT_EQ(ToHexString(hmac.Final()), kSha256Jefe);

    // Repeated use of one key gives the same digest each time.
    EXPECT_EQ(Hmac(hmac, kJefeData), kSha256Jefe);
    EXPECT_EQ(Hmac(hmac, kJefeData), kSha256Jefe);
}

TEST(HmacAlgorithmOpenSsl, TheKeyIsCopied)
{
    std::string key = kJefe;
    HmacAlgorithmSha256OpenSsl hmac(key.data(), key.size());
    // The same length is written over the string's own storage, so an algorithm that kept the
    // pointer would now compute with "XXXX".
    key.assign(key.size(), 'X');
    EXPECT_EQ(Hmac(hmac, kJefeData), kSha256Jefe);
}

TEST(HmacAlgorithmOpenSsl, FinalEndsTheIncrementalDigest)
{
    HmacAlgorithmSha256OpenSsl hmac(kJefe.data(), kJefe.size());
    // A key alone is not enough: the constructor does not start a digest.
    EXPECT_THROW(hmac.Update("a", 1), RuntimeException);
    try
    {
        // Caught by hand so that the text can be compared too; it names the class and the OpenSSL
        // call.
        hmac.Final();
        FAIL() << "Final before Init was accepted";
    }
    catch (const RuntimeException& e)
    {
        EXPECT_EQ(MessageOf(e), "HmacAlgorithmSha256OpenSsl HMAC_Final failed");
    }
    // The refused calls above do not spoil the object, and a normal digest still works after Init.
    hmac.Init();
    hmac.Update(kJefeData.data(), kJefeData.size());
    EXPECT_EQ(ToHexString(hmac.Final()), kSha256Jefe);
    try
    {
        hmac.Update("a", 1);
        FAIL() << "Update after Final was accepted";
    }
    catch (const RuntimeException& e)
    {
        EXPECT_EQ(MessageOf(e), "HmacAlgorithmSha256OpenSsl HMAC_Update failed");
    }
}

TEST(HmacAlgorithmOpenSsl, RefusesAnOutputBufferShorterThanTheDigest)
{
    HmacAlgorithmSha1OpenSsl hmac;
    unsigned char out[20];
    // 19 bytes are one too few for SHA-1, while exactly 20 are accepted below.
    EXPECT_THROW(hmac.Compute("a", 1, out, sizeof out - 1), RuntimeException);
    EXPECT_EQ(hmac.Compute("a", 1, out, sizeof out), 20u);
}

TEST(HmacAlgorithmSha1OpenSsl, ObjectsWithoutAKeyDifferUntilGivenTheSameKey)
{
    HmacAlgorithmSha1OpenSsl first;
    HmacAlgorithmSha1OpenSsl second;
    // Without a key each object has a placeholder of its own, so forgetting SetKey gives digests
    // that no other object reproduces.
    EXPECT_NE(Hmac(first, kJefeData), Hmac(second, kJefeData));
    // Nor is the placeholder the empty key.
    EXPECT_NE(Hmac(first, ""), kSha1Empty);

    // Once both have the same key, nothing of the placeholders may remain in the result.
    first.SetKey(kJefe.data(), kJefe.size());
    second.SetKey(kJefe.data(), kJefe.size());
    EXPECT_EQ(Hmac(first, kJefeData), kSha1Jefe);
    EXPECT_EQ(Hmac(second, kJefeData), kSha1Jefe);
}
