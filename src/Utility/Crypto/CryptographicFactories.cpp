/*
 * Chooses the concrete class behind each interface and returns a new shared object per call. The
 * two random generators share one interface, so callers cannot tell them apart by type: the choice
 * of method decides whether the bytes are predictable.
 */
#include "Utility/Crypto/CryptographicFactories.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"
#include "Utility/Random/RandomByteGeneratorMT19937.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

boost::shared_ptr<IHmacAlgorithm> CryptographicFactories::CreateHmacSha256(const void* key, std::size_t size)
{
    return boost::make_shared<HmacAlgorithmSha256OpenSsl>(key, size);
}

boost::shared_ptr<IRandomByteGenerator> CryptographicFactories::CreateRandomByteGenerator()
{
    return boost::make_shared<RandomByteGeneratorMT19937>();
}

boost::shared_ptr<IRandomByteGenerator> CryptographicFactories::CreateCryptographicRandomByteGenerator()
{
    return boost::make_shared<CryptographicRandomByteGenerator>();
}

} // namespace Utility
} // namespace Tavrin
