#pragma once

#include "Utility/Buffers/MutableBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Utility {

// A non-owning view of bytes to be read, passed by value. The bytes must outlive
// every use of the descriptor.
struct ConstBufferDescriptor
{
    ConstBufferDescriptor() noexcept : data(nullptr), size(0) {}
    ConstBufferDescriptor(const void* data, std::size_t size) noexcept
        : data(static_cast<const std::uint8_t*>(data)), size(size)
    {
    }
    // The whole logical size of the buffer.
    ConstBufferDescriptor(const SimpleBuffer& buffer) noexcept : data(buffer.GetData()), size(buffer.GetSize()) {}
    ConstBufferDescriptor(const MutableBufferDescriptor& buffer) noexcept : data(buffer.data), size(buffer.size) {}

    const std::uint8_t* data;
    std::size_t size;
};

} // namespace Utility
} // namespace Tavrin
