#pragma once

// Counts every heap allocation of the process, so that a benchmark can report how
// many one operation costs. It replaces the global operator new and delete: include
// it in the one source file of a benchmark program, and only there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Tavrin {
namespace Bench {

inline std::atomic<std::uint64_t>& AllocationCount()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

} // namespace Bench
} // namespace Tavrin

// The counting replacements below pair malloc with free themselves; g++ sees the
// standard names inlined next to free and warns about a mismatch that is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    Tavrin::Bench::AllocationCount().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
