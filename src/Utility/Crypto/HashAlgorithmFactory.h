#pragma once

#include "Utility/Crypto/IHashAlgorithmFactory.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Utility {

// The process-wide digest factory: SHA-1, SHA-256 and MD5 over OpenSSL, CRC-32 over
// zlib. Stateless, so any thread may use it.
class HashAlgorithmFactory : public IHashAlgorithmFactory,
                             public Singleton<HashAlgorithmFactory, CreationPolicyNew<HashAlgorithmFactory>,
                                              LifetimePolicyAtExit<HashAlgorithmFactory>>
{
public:
    std::unique_ptr<IHashAlgorithm> CreateSha1() override;
    std::unique_ptr<IHashAlgorithm> CreateSha256() override;
    std::unique_ptr<IHashAlgorithm> CreateCrc32() override;
    std::unique_ptr<IHashAlgorithm> CreateMd5() override;

private:
    friend struct CreationPolicyNew<HashAlgorithmFactory>;
    HashAlgorithmFactory() = default;
};

} // namespace Utility
} // namespace Tavrin
