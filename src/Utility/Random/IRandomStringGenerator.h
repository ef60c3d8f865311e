#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Utility {

// Random text of exactly the requested number of characters: raw bytes, or the
// first characters of the Base64 (standard alphabet), Base32 (RFC 4648) or
// upper-case hexadecimal text of just enough random bytes, never with "=". A length
// of 0 gives the empty text and draws nothing.
class IRandomStringGenerator : private boost::noncopyable
{
public:
    virtual ~IRandomStringGenerator() = default;

    std::string GenerateRaw(std::size_t length) { return GenerateRawImpl(length); }
    std::string GenerateBase64(std::size_t length) { return GenerateBase64Impl(length); }
    std::string GenerateBase32(std::size_t length) { return GenerateBase32Impl(length); }
    std::string GenerateHex(std::size_t length) { return GenerateHexImpl(length); }

protected:
    virtual std::string GenerateRawImpl(std::size_t length) = 0;
    virtual std::string GenerateBase64Impl(std::size_t length) = 0;
    virtual std::string GenerateBase32Impl(std::size_t length) = 0;
    virtual std::string GenerateHexImpl(std::size_t length) = 0;
};

} // namespace Utility
} // namespace Tavrin
