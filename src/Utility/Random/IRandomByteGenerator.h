#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {

// A source of random bytes. Whether an implementation may be shared between threads
// is said by the implementation.
class IRandomByteGenerator : private boost::noncopyable
{
public:
    virtual ~IRandomByteGenerator() = default;

    // Fills the size bytes at buffer.
    virtual void Generate(void* buffer, std::size_t size) = 0;
};

} // namespace Utility
} // namespace Tavrin
