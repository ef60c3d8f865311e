#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

// An owned byte array with a logical size. The data pointer is never null: even an
// empty buffer owns an allocation, so callers may always hand it to memcpy and the
// like. Shared as boost::shared_ptr<SimpleBuffer> on the send and receive paths.
class SimpleBuffer
{
public:
    // Size 0.
    SimpleBuffer();
    // size bytes of undefined contents.
    explicit SimpleBuffer(std::size_t size);
    // A copy of size bytes at data.
    SimpleBuffer(const void* data, std::size_t size);
    // A copy of every byte of the string, embedded NULs included, without a terminator.
    explicit SimpleBuffer(const std::string& text);
    SimpleBuffer(const SimpleBuffer& other);
    // Copies first, then releases the old array: safe for self-assignment, and a
    // failed allocation leaves this buffer unchanged.
    SimpleBuffer& operator=(const SimpleBuffer& other);
    ~SimpleBuffer();

    std::size_t GetSize() const noexcept { return m_size; }
    std::uint8_t* GetData() noexcept { return m_data; }
    const std::uint8_t* GetData() const noexcept { return m_data; }

    // Sets the logical size only (no allocation, no copying); it may shrink the size
    // or keep it, never grow it past what was allocated (std::length_error).
    void SetSize(std::size_t size);

    void Swap(SimpleBuffer& other) noexcept;

private:
    std::size_t m_size;
    std::uint8_t* m_data;
    std::size_t m_capacity;
};

} // namespace Utility
} // namespace Tavrin
