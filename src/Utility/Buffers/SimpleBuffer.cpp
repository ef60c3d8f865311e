/*
 * Owns a heap array together with its logical size and its capacity. Constructors and assignment
 * set both to the requested size; afterwards SetSize moves only the logical size, within the
 * capacity.
 */
#include "Utility/Buffers/SimpleBuffer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace Tavrin {
namespace Utility {

namespace {

// At least one byte, so that the data pointer is never null.
std::uint8_t* Allocate(std::size_t size)
{
    return new std::uint8_t[size == 0 ? 1 : size];
}

std::uint8_t* AllocateCopy(const void* data, std::size_t size)
{
    std::uint8_t* copy = Allocate(size);
    // This lets a null pointer with size 0 through without handing it to memcpy.
    if (size != 0)
        std::memcpy(copy, data, size);
    return copy;
}

} // namespace

SimpleBuffer::SimpleBuffer() : m_size(0), m_data(Allocate(0)), m_capacity(0) {}

SimpleBuffer::SimpleBuffer(std::size_t size) : m_size(size), m_data(Allocate(size)), m_capacity(size) {}

SimpleBuffer::SimpleBuffer(const void* data, std::size_t size)
    : m_size(size), m_data(AllocateCopy(data, size)), m_capacity(size)
{
}

SimpleBuffer::SimpleBuffer(const std::string& text) : SimpleBuffer(text.data(), text.size()) {}

// Only the logical bytes are copied: a buffer of 100 shrunk to 10 gives a copy whose capacity is
// 10.
SimpleBuffer::SimpleBuffer(const SimpleBuffer& other) : SimpleBuffer(other.m_data, other.m_size) {}

SimpleBuffer& SimpleBuffer::operator=(const SimpleBuffer& other)
{
    std::uint8_t* copy = AllocateCopy(other.m_data, other.m_size);
    delete[] m_data;
    m_data = copy;
    m_size = other.m_size;
    m_capacity = other.m_size;
    return *this;
}

SimpleBuffer::~SimpleBuffer()
{
    delete[] m_data;
}

void SimpleBuffer::SetSize(std::size_t size)
{
    // Checked against the capacity, so a buffer of 100 shrunk to 10 may go back to 60, but 101
    // throws.
    if (size > m_capacity)
        throw std::length_error("SimpleBuffer::SetSize past the allocation");
    m_size = size;
}

void SimpleBuffer::Swap(SimpleBuffer& other) noexcept
{
    std::swap(m_size, other.m_size);
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
}

} // namespace Utility
} // namespace Tavrin
