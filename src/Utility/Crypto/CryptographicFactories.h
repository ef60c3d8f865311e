#pragma once

#include "Utility/Crypto/IHmacAlgorithm.h"
#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {

// The process-wide maker of the keyed digests and random byte generators that
// components share. Stateless, so any thread may use it.
class CryptographicFactories : public Singleton<CryptographicFactories, CreationPolicyNew<CryptographicFactories>,
                                                LifetimePolicyAtExit<CryptographicFactories>>
{
public:
    // A new HMAC-SHA-256 keyed with a copy of the size bytes at key.
    boost::shared_ptr<IHmacAlgorithm> CreateHmacSha256(const void* key, std::size_t size);

    // A new, independently seeded Mersenne Twister byte generator (not thread-safe):
    // for values that may be predictable. Anything a peer must not predict comes from
    // CreateCryptographicRandomByteGenerator.
    boost::shared_ptr<IRandomByteGenerator> CreateRandomByteGenerator();

    // A generator over the cryptographically secure source; it may be shared between
    // threads.
    boost::shared_ptr<IRandomByteGenerator> CreateCryptographicRandomByteGenerator();

private:
    friend struct CreationPolicyNew<CryptographicFactories>;
    CryptographicFactories() = default;
};

} // namespace Utility
} // namespace Tavrin
