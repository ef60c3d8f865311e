#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Utility {

// A non-owning view of bytes to be written, passed by value. The bytes must outlive
// every use of the descriptor.
struct MutableBufferDescriptor
{
    MutableBufferDescriptor() noexcept : data(nullptr), size(0) {}
    MutableBufferDescriptor(void* data, std::size_t size) noexcept : data(static_cast<std::uint8_t*>(data)), size(size)
    {
    }
    // The whole logical size of the buffer.
    MutableBufferDescriptor(SimpleBuffer& buffer) noexcept : data(buffer.GetData()), size(buffer.GetSize()) {}

    std::uint8_t* data;
    std::size_t size;
};

} // namespace Utility
} // namespace Tavrin
