#pragma once

#include <cstddef>
#include <new>

namespace Tavrin {
namespace IO {

// Memory for the short-lived state of completion handlers: a block of up to
// kBlockBytes comes from a small cache of the calling thread, and goes back to the
// cache of the thread that frees it, so that an operation started and completed
// over and over costs no heap allocation. Larger requests, and those past a
// thread's cache, go to the heap. A thread holds at most kCachedBlocks blocks,
// freed when it ends.
class HandlerMemory
{
public:
    static const std::size_t kBlockBytes = 256;
    static const std::size_t kCachedBlocks = 8;

    static void* Allocate(std::size_t bytes);
    static void Deallocate(void* pointer, std::size_t bytes) noexcept;
};

// A standard allocator over HandlerMemory, for boost::allocate_shared.
template <typename T>
class HandlerAllocator
{
public:
    typedef T value_type;

    HandlerAllocator() = default;
    template <typename U>
    HandlerAllocator(const HandlerAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(HandlerMemory::Allocate(n * sizeof(T))); }
    void deallocate(T* pointer, std::size_t n) noexcept { HandlerMemory::Deallocate(pointer, n * sizeof(T)); }

    template <typename U>
    bool operator==(const HandlerAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const HandlerAllocator<U>&) const noexcept
    {
        return false;
    }
};

} // namespace IO
} // namespace Tavrin
