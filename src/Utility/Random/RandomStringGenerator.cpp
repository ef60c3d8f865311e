/*
 * Turns bytes from the injected generator into text of an exact length. The encoded forms work out
 * how many bytes they need, draw them into one reused scratch buffer, encode them and cut the
 * surplus, while raw text copies the scratch directly. The scratch is wiped before it is replaced
 * and on destruction, but not between calls.
 */
#include "Utility/Random/RandomStringGenerator.h"

#include "Utility/Text/Base32.h"
#include "Utility/Text/Base64.h"
#include "Utility/Text/HexEncoding.h"

#include <boost/make_shared.hpp>

#include <openssl/crypto.h>

namespace Tavrin {
namespace Utility {

namespace {

// Encoding a whole number of groups gives no "=" and at least length characters.
std::string Cut(std::string text, std::size_t length)
{
    if (text.size() > length)
        text.resize(length);
    return text;
}

// The bytes drawn may have become a credential; they do not stay behind in memory.
void Wipe(const boost::shared_ptr<SimpleBuffer>& scratch)
{
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    if (scratch)
        OPENSSL_cleanse(scratch->GetData(), scratch->GetSize());
}

} // namespace

RandomStringGenerator::RandomStringGenerator(const boost::shared_ptr<IRandomByteGenerator>& bytes) : m_bytes(bytes) {}

RandomStringGenerator::~RandomStringGenerator() { Wipe(m_scratch); }

const std::uint8_t* RandomStringGenerator::Draw(std::size_t count)
{
    // A first draw of 0 bytes still makes a buffer, because the return below dereferences
    // m_scratch.
    if (!m_scratch || m_scratch->GetSize() < count)
    {
        Wipe(m_scratch);
        m_scratch = boost::make_shared<SimpleBuffer>(count);
    }
    if (count > 0)
        m_bytes->Generate(m_scratch->GetData(), count);
    return m_scratch->GetData();
}

std::string RandomStringGenerator::GenerateRawImpl(std::size_t length)
{
    return std::string(reinterpret_cast<const char*>(Draw(length)), length);
}

std::string RandomStringGenerator::GenerateBase64Impl(std::size_t length)
{
    // A length of 10 draws 9 bytes, which encode to 12 characters and are cut to 10.
    const std::size_t count = Base64BytesForLength(length);
    return Cut(Base64Encode(Draw(count), count), length);
}

std::string RandomStringGenerator::GenerateBase32Impl(std::size_t length)
{
    const std::size_t count = Base32BytesForLength(length);
    return Cut(Base32Encode(Draw(count), count), length);
}

std::string RandomStringGenerator::GenerateHexImpl(std::size_t length)
{
    const std::size_t count = HexBytesForLength(length);
    return Cut(ToHexString(Draw(count), count), length);
}

} // namespace Utility
} // namespace Tavrin
