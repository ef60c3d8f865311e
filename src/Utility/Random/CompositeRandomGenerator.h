#pragma once

#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Random/IRandomStringGenerator.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {

// Random bytes and random text from one byte generator: Generate forwards to it, the
// text operations to a RandomStringGenerator over it. The per-thread generators are
// made of it.
class CompositeRandomGenerator : public IRandomByteGenerator, public IRandomStringGenerator
{
public:
    void Generate(void* buffer, std::size_t size) override;

protected:
    explicit CompositeRandomGenerator(const boost::shared_ptr<IRandomByteGenerator>& bytes);

    std::string GenerateRawImpl(std::size_t length) override;
    std::string GenerateBase64Impl(std::size_t length) override;
    std::string GenerateBase32Impl(std::size_t length) override;
    std::string GenerateHexImpl(std::size_t length) override;

private:
    const boost::shared_ptr<IRandomByteGenerator> m_bytes;
    const boost::shared_ptr<IRandomStringGenerator> m_strings;
};

} // namespace Utility
} // namespace Tavrin
