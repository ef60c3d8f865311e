#include "IO/WorkItemAllocator.h"

#include <new>

#include <sanitizer/asan_interface.h>

namespace Tavrin {
namespace IO {

namespace {

// Enough for the completions an actor has in flight at once on a thread; more
// spares would only hold memory.
const std::size_t SpareBlocks = 32;

// A thread's spare blocks, freed when the thread ends. Blocks given back after that
// (by destructors that run later in the thread's exit) go to operator delete.
struct SpareList
{
    void* blocks[SpareBlocks];
    std::size_t count = 0;

    ~SpareList();
};

thread_local bool t_listGone = false;
thread_local SpareList t_spares;

SpareList::~SpareList()
{
    while (count > 0)
    {
        ASAN_UNPOISON_MEMORY_REGION(blocks[count - 1], WorkItemBlockSize);
        ::operator delete(blocks[--count]);
    }
    t_listGone = true;
}

} // namespace

void* AllocateWorkItemBlock(std::size_t size)
{
    if (size > WorkItemBlockSize)
        return ::operator new(size);
    if (!t_listGone && t_spares.count > 0)
    {
        void* const block = t_spares.blocks[--t_spares.count];
        ASAN_UNPOISON_MEMORY_REGION(block, WorkItemBlockSize);
        return block;
    }
    // Every small block is of the full size, so that any spare fits any request.
    return ::operator new(WorkItemBlockSize);
}

void DeallocateWorkItemBlock(void* block, std::size_t size) noexcept
{
    if (size > WorkItemBlockSize || t_listGone || t_spares.count == SpareBlocks)
    {
        ::operator delete(block);
        return;
    }
    // A spare is nobody's: under the address sanitizer a use of it by its last owner
    // is reported as it would be after operator delete.
    ASAN_POISON_MEMORY_REGION(block, WorkItemBlockSize);
    t_spares.blocks[t_spares.count++] = block;
}

} // namespace IO
} // namespace Tavrin
