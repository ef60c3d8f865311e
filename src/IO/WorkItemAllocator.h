#pragma once

#include <cstddef>

namespace Tavrin {
namespace IO {

// The blocks of WorkItemAllocator: up to WorkItemBlockSize bytes from the calling
// thread's list of spare blocks when it has one, else (and for larger sizes) from
// the global operator new; given back, a block joins the giving thread's list
// unless that is full. A block may go back on any thread, with the size it was
// asked for. Under the address sanitizer a spare is poisoned until it is taken again,
// so that a use by its last owner is reported as after operator delete.
const std::size_t WorkItemBlockSize = 256;
void* AllocateWorkItemBlock(std::size_t size);
void DeallocateWorkItemBlock(void* block, std::size_t size) noexcept;

// An allocator for the small objects that every completion of an actor takes (the
// work item it posts to the actor's queue, the shared state of a channel handler),
// for boost::function's and boost::allocate_shared's allocator forms: a steady flow
// of completions reuses the same few blocks instead of taking the heap each time,
// as asio recycles the memory of its own handlers. Stateless; all instances equal.
template <typename T>
class WorkItemAllocator
{
public:
    typedef T value_type;

    template <typename U>
    struct rebind
    {
        typedef WorkItemAllocator<U> other;
    };

    WorkItemAllocator() noexcept = default;
    template <typename U>
    WorkItemAllocator(const WorkItemAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(AllocateWorkItemBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { DeallocateWorkItemBlock(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const WorkItemAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const WorkItemAllocator<U>&) const noexcept
    {
        return false;
    }
};

} // namespace IO
} // namespace Tavrin
