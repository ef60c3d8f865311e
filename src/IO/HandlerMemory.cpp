#include "IO/HandlerMemory.h"

namespace Tavrin {
namespace IO {

namespace {

class BlockCache
{
public:
    ~BlockCache();

    void* Take() { return m_count == 0 ? nullptr : m_blocks[--m_count]; }
    bool Keep(void* block)
    {
        if (m_count == HandlerMemory::kCachedBlocks)
            return false;
        m_blocks[m_count++] = block;
        return true;
    }

private:
    void* m_blocks[HandlerMemory::kCachedBlocks];
    std::size_t m_count = 0;
};

// Set once the thread's cache is destroyed: a handler freed later in the thread's
// exit (by another thread-local object's destructor) goes straight to the heap.
// Trivially destructible, so it stays readable until the thread is gone.
thread_local bool t_cacheGone = false;

BlockCache& Cache()
{
    thread_local BlockCache cache;
    return cache;
}

BlockCache::~BlockCache()
{
    while (void* block = Take())
        ::operator delete(block);
    t_cacheGone = true;
}

} // namespace

void* HandlerMemory::Allocate(std::size_t bytes)
{
    if (bytes > kBlockBytes)
        return ::operator new(bytes);
    if (!t_cacheGone)
    {
        if (void* block = Cache().Take())
            return block;
    }
    return ::operator new(kBlockBytes);
}

void HandlerMemory::Deallocate(void* pointer, std::size_t bytes) noexcept
{
    if (bytes <= kBlockBytes && !t_cacheGone && Cache().Keep(pointer))
        return;
    ::operator delete(pointer);
}

} // namespace IO
} // namespace Tavrin
