#include "IO/WorkItemAllocator.h"

#include <boost/function.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

using Tavrin::IO::WorkItemAllocator;
using Tavrin::IO::WorkItemBlockSize;

TEST(WorkItemAllocator, ASmallBlockGivenBackIsTheNextOneTakenOnTheSameThread)
{
    WorkItemAllocator<char> allocator;
    char* const first = allocator.allocate(40);
    allocator.deallocate(first, 40);
    // Any small size fits a spare: every small block has the full size.
    char* const second = allocator.allocate(WorkItemBlockSize);
    EXPECT_EQ(second, first);
    std::memset(second, 0x5a, WorkItemBlockSize);
    allocator.deallocate(second, WorkItemBlockSize);
}

TEST(WorkItemAllocator, BlocksTakenOnOneThreadAndGivenBackOnOthersAreSound)
{
    // More than a thread keeps as spares, larger ones among them; under the address
    // sanitizer an overrun, a double use or a block left behind by a thread that
    // ended fails the test.
    std::vector<std::pair<char*, std::size_t>> blocks;
    WorkItemAllocator<char> allocator;
    for (std::size_t i = 0; i < 100; ++i)
    {
        const std::size_t size = i % 10 == 0 ? WorkItemBlockSize + 1 + i : 1 + i;
        char* const block = allocator.allocate(size);
        std::memset(block, int(i), size);
        blocks.emplace_back(block, size);
    }
    std::thread other([&] {
        for (std::size_t i = 0; i < blocks.size(); i += 2)
            allocator.deallocate(blocks[i].first, blocks[i].second);
        // Taken again here from what this thread was given, written whole.
        char* const again = allocator.allocate(WorkItemBlockSize);
        std::memset(again, 1, WorkItemBlockSize);
        allocator.deallocate(again, WorkItemBlockSize);
    });
    other.join();
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        allocator.deallocate(blocks[i].first, blocks[i].second);
}

TEST(WorkItemAllocator, AFunctionInRecycledMemoryCopiesMovesAndRunsAsAnyOther)
{
    int calls = 0;
    std::array<char, 100> payload;
    payload.fill('p');
    boost::function<void()> f(
        [&calls, payload] {
            if (payload[99] == 'p')
                ++calls;
        },
        WorkItemAllocator<char>());
    boost::function<void()> copy = f;
    boost::function<void()> moved = std::move(f);
    copy();
    moved();
    EXPECT_EQ(calls, 2);
}

// A spare block belongs to nobody: its last owner writing to it after giving it back
// is reported by the address sanitizer, as after operator delete, though the block
// stays with the thread for its next item.
TEST(WorkItemAllocatorDeathTest, ASpareBlockWrittenByItsLastOwnerIsReportedUnderTheAddressSanitizer)
{
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(
        {
            WorkItemAllocator<char> allocator;
            char* const block = allocator.allocate(40);
            allocator.deallocate(block, 40);
            volatile char* const stale = block;
            stale[0] = 1;
        },
        "use-after-poison");
#else
    GTEST_SKIP() << "only the address sanitizer sees it";
#endif
}
