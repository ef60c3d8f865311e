/*
 * Maps a digest type to the factory method that makes it.
 */
#include "Utility/Crypto/IHashAlgorithmFactory.h"

namespace Tavrin {
namespace Utility {

std::unique_ptr<IHashAlgorithm> IHashAlgorithmFactory::Create(HashAlgorithmType type)
{
    switch (type)
    {
    case HashAlgorithmType::Sha1:
        return CreateSha1();
    case HashAlgorithmType::Sha256:
        return CreateSha256();
    case HashAlgorithmType::Crc32:
        return CreateCrc32();
    case HashAlgorithmType::Md5:
        return CreateMd5();
    }
    // Without a default label above, compilers can warn about an enumerator that has no case.
    return nullptr;
}

} // namespace Utility
} // namespace Tavrin
