/*
 * Hands out a new digest object per call, owned by the caller alone. The OpenSSL-based ones need
 * Init before Update, while the CRC-32 one can be updated at once, so code that takes any of them
 * should call Init first.
 */
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include "Utility/Crypto/HashAlgorithmCrc32.h"
#include "Utility/Crypto/HashAlgorithmMD5OpenSsl.h"
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"

namespace Tavrin {
namespace Utility {

std::unique_ptr<IHashAlgorithm> HashAlgorithmFactory::CreateSha1() { return std::make_unique<HashAlgorithmSha1OpenSsl>(); }

std::unique_ptr<IHashAlgorithm> HashAlgorithmFactory::CreateSha256()
{
    return std::make_unique<HashAlgorithmSha256OpenSsl>();
}

std::unique_ptr<IHashAlgorithm> HashAlgorithmFactory::CreateCrc32() { return std::make_unique<HashAlgorithmCrc32>(); }

std::unique_ptr<IHashAlgorithm> HashAlgorithmFactory::CreateMd5() { return std::make_unique<HashAlgorithmMD5OpenSsl>(); }

} // namespace Utility
} // namespace Tavrin
