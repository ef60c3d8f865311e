#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <cstddef>

namespace Tavrin {
namespace Utility {

// out[outOffset + i] = a[aOffset + i] XOR b[bOffset + i] for i from 0 to count - 1,
// in increasing order, so out may be the very range of a or of b. A range that does
// not lie inside its descriptor throws RuntimeException before anything is written.
void XorBuffers(const ConstBufferDescriptor& a, std::size_t aOffset, const ConstBufferDescriptor& b,
                std::size_t bOffset, const MutableBufferDescriptor& out, std::size_t outOffset, std::size_t count);

} // namespace Utility
} // namespace Tavrin
