#pragma once

// Counts the live heap bytes of the process (as malloc sized them) and their peak,
// so that a benchmark can report what an object holds and a test can bound it. It
// replaces the global operator new and delete: include it in the one source file of
// a program that counts, and only there (a test executable of its own, never one of
// many suites). CountedMalloc, CountedRealloc and CountedFree are for the allocators
// of libraries that take their own (OpenSSL's CRYPTO_set_mem_functions).
//
// The nothrow forms are replaced with the others: under AddressSanitizer a nothrow
// new left to the runtime and freed through the delete here reads as a mismatch of
// allocator and deallocator. The aligned forms stay the runtime's, their new and
// delete alike, and are not counted.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Tavrin {
namespace Testing {

inline std::atomic<std::int64_t>& LiveHeapBytes()
{
    static std::atomic<std::int64_t> live{0};
    return live;
}

inline std::atomic<std::int64_t>& PeakHeapBytes()
{
    static std::atomic<std::int64_t> peak{0};
    return peak;
}

inline std::int64_t LiveHeap()
{
    return LiveHeapBytes().load(std::memory_order_relaxed);
}

inline void AddLiveHeap(std::int64_t bytes)
{
    const std::int64_t live = LiveHeapBytes().fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = PeakHeapBytes().load(std::memory_order_relaxed);
    while (live > peak && !PeakHeapBytes().compare_exchange_weak(peak, live, std::memory_order_relaxed))
    {
    }
}

inline void* CountedMalloc(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr)
        AddLiveHeap(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

inline void* CountedRealloc(void* p, std::size_t size)
{
    const std::int64_t before = p == nullptr ? 0 : static_cast<std::int64_t>(malloc_usable_size(p));
    void* q = std::realloc(p, size == 0 ? 1 : size);
    if (q != nullptr)
        AddLiveHeap(static_cast<std::int64_t>(malloc_usable_size(q)) - before);
    return q;
}

inline void CountedFree(void* p)
{
    if (p == nullptr)
        return;
    LiveHeapBytes().fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

} // namespace Testing
} // namespace Tavrin

// The replacements pair malloc with free themselves; g++ sees the standard names
// inlined next to free and warns about a mismatch that is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (void* p = Tavrin::Testing::CountedMalloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = Tavrin::Testing::CountedMalloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Tavrin::Testing::CountedMalloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Tavrin::Testing::CountedMalloc(size);
}
void operator delete(void* p) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
void operator delete[](void* p) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Tavrin::Testing::CountedFree(p);
}
