#pragma once

#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Random/IRandomStringGenerator.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {

// Random text over a byte generator: as unpredictable as that generator, no more.
// Keeps a scratch buffer between calls (it grows to the largest draw and never
// shrinks), so repeated calls allocate only the result. Not thread-safe.
class RandomStringGenerator : public IRandomStringGenerator
{
public:
    explicit RandomStringGenerator(const boost::shared_ptr<IRandomByteGenerator>& bytes);
    ~RandomStringGenerator() override;

protected:
    std::string GenerateRawImpl(std::size_t length) override;
    std::string GenerateBase64Impl(std::size_t length) override;
    std::string GenerateBase32Impl(std::size_t length) override;
    std::string GenerateHexImpl(std::size_t length) override;

private:
    // Fills the first count bytes of the scratch buffer from the byte generator.
    const std::uint8_t* Draw(std::size_t count);

    const boost::shared_ptr<IRandomByteGenerator> m_bytes;
    boost::shared_ptr<SimpleBuffer> m_scratch;
};

} // namespace Utility
} // namespace Tavrin
