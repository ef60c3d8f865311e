#include "IO/HandlerMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using Tavrin::IO::HandlerMemory;

namespace {

// Frees its block when the thread's objects are destroyed, after the thread's
// block cache is gone (it is made before the cache, so it goes after it).
struct FreedAtThreadExit
{
    void* block = nullptr;
    ~FreedAtThreadExit()
    {
        if (block)
            HandlerMemory::Deallocate(block, HandlerMemory::kBlockBytes);
    }
};

} // namespace

// Blocks taken on one thread and freed on another, more than a cache holds, of
// every size around the block; the leak checker of the test build sees any block
// that a cache keeps past its thread.
TEST(HandlerMemory, BlocksFreedOnAnotherThreadOrAfterTheThreadsCacheIsGoneGoBackToTheHeap)
{
    const std::size_t sizes[] = {1, HandlerMemory::kBlockBytes - 1, HandlerMemory::kBlockBytes,
                                 HandlerMemory::kBlockBytes + 1, 4 * HandlerMemory::kBlockBytes};
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::thread taker([&] {
        for (int round = 0; round < 3; ++round)
            for (const std::size_t size : sizes)
                for (std::size_t i = 0; i < HandlerMemory::kCachedBlocks + 1; ++i)
                {
                    void* const block = HandlerMemory::Allocate(size);
                    std::memset(block, 0xA5, size);
                    blocks.emplace_back(block, size);
                }
    });
    taker.join();
    std::thread freer([&] {
        thread_local FreedAtThreadExit late;
        late.block = HandlerMemory::Allocate(HandlerMemory::kBlockBytes);
        for (const auto& [block, size] : blocks)
            HandlerMemory::Deallocate(block, size);
        // Reused from this thread's cache.
        void* const again = HandlerMemory::Allocate(HandlerMemory::kBlockBytes);
        std::memset(again, 0x5A, HandlerMemory::kBlockBytes);
        HandlerMemory::Deallocate(again, HandlerMemory::kBlockBytes);
    });
    freer.join();
}
