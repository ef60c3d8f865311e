#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>

namespace Tavrin {
namespace Utility {

// What plain and keyed message digests share. The one-shot Compute never disturbs an
// incremental digest in progress (Init, any number of Update, Final). An object is
// used by one thread at a time; each user creates its own. Failures of the
// underlying library throw RuntimeException.
class IDigestAlgorithm
{
public:
    virtual ~IDigestAlgorithm() = default;

    // The digest length in bytes.
    virtual std::size_t GetHashLength() const = 0;

    // Writes the digest of the size bytes at data to out and returns GetHashLength().
    // out must hold outSize >= GetHashLength() bytes; a smaller outSize throws
    // RuntimeException before anything is written.
    std::size_t Compute(const void* data, std::size_t size, void* out, std::size_t outSize);
    // A new buffer of GetHashLength() bytes holding the digest.
    SimpleBuffer Compute(const void* data, std::size_t size);
    SimpleBuffer Compute(const SimpleBuffer& data);

    // Starts (or starts over), continues and ends an incremental digest. Update or
    // Final without a digest in progress throws RuntimeException.
    void Init();
    void Update(const void* data, std::size_t size);
    SimpleBuffer Final();

protected:
    virtual std::size_t ComputeImpl(const void* data, std::size_t size, void* out, std::size_t outSize) = 0;
    virtual void InitImpl() = 0;
    virtual void UpdateImpl(const void* data, std::size_t size) = 0;
    virtual SimpleBuffer FinalImpl() = 0;
};

} // namespace Utility
} // namespace Tavrin
