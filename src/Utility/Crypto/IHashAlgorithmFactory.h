#pragma once

#include "Utility/Crypto/HashAlgorithmType.h"
#include "Utility/Crypto/IHashAlgorithm.h"

#include <boost/noncopyable.hpp>

#include <memory>

namespace Tavrin {
namespace Utility {

// Makes digests by type. Every object returned is new and owned by the caller alone.
class IHashAlgorithmFactory : private boost::noncopyable
{
public:
    virtual ~IHashAlgorithmFactory() = default;

    // The digest of the type; a value outside the enumeration gives an empty pointer.
    std::unique_ptr<IHashAlgorithm> Create(HashAlgorithmType type);

    virtual std::unique_ptr<IHashAlgorithm> CreateSha1() = 0;
    virtual std::unique_ptr<IHashAlgorithm> CreateSha256() = 0;
    virtual std::unique_ptr<IHashAlgorithm> CreateCrc32() = 0;
    virtual std::unique_ptr<IHashAlgorithm> CreateMd5() = 0;
};

} // namespace Utility
} // namespace Tavrin
