/*
 * Tests a byte ring of fixed capacity whose storage is split into pages that exist just while they
 * hold bytes. The main test drives the ring and a deque with the same random steps, tracks where
 * the front lies in storage, and has PagesTouched work out from that the exact storage the ring
 * may hold. It runs once for each Geometry. A last test checks that calls beyond the held bytes or
 * the capacity throw and leave the ring unchanged.
 */
#include "Net/MultipleConnectionChannel/PagedByteRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace {

struct Geometry
{
    // Becomes part of the test's name, so it must be letters and digits without spaces, and unique
    // in the list.
    const char* name;
    std::size_t capacity;
    std::size_t pageSize;
    int steps;
};

// The page bytes that the held range [head, head + used) of a ring touches: what
// the ring should hold, no more. The range is one run of storage, or two when it
// wraps past the end.
std::size_t PagesTouched(std::size_t capacity, std::size_t pageSize, std::size_t head, std::size_t used)
{
    std::vector<bool> touched((capacity + pageSize - 1) / pageSize, false);
    const auto mark = [&](std::size_t begin, std::size_t end) {
        // An empty run must be skipped: with end at 0, end - 1 would wrap round to a huge page
        // number.
        if (begin < end)
            for (std::size_t page = begin / pageSize; page <= (end - 1) / pageSize; ++page)
                touched[page] = true;
    };
    // With capacity 10, pages of 3, head 8 and 5 bytes used, the runs are [8, 10) and [0, 3). They
    // touch pages 2, 3 and 0, that is 3 + 1 + 3 = 7 bytes. A page touched by both runs is counted
    // once.
    mark(head, std::min(head + used, capacity));
    if (head + used > capacity)
        mark(0, head + used - capacity);
    std::size_t bytes = 0;
    // The last page is cut off at the capacity: for 10 bytes in pages of 3, page 3 has min(3, 10 -
    // 9) = 1 byte.
    for (std::size_t page = 0; page < touched.size(); ++page)
        if (touched[page])
            bytes += std::min(pageSize, capacity - page * pageSize);
    return bytes;
}

class PagedByteRingModel : public ::testing::TestWithParam<Geometry>
{
};

// Random appends, peeks, reads and discards against a plain queue, with the storage
// that the ring holds checked after every step: the pages of its held bytes, so a
// page kept after its last byte went, or storage beyond the capacity, shows at once.
TEST_P(PagedByteRingModel, HoldsTheBytesOfAQueueInThePagesTheyTouch)
{
    const Geometry geometry = GetParam();
    PagedByteRing ring(geometry.capacity, geometry.pageSize);
    EXPECT_EQ(ring.GetAllocatedSize(), 0u);
    std::deque<std::uint8_t> model;
    std::mt19937 random(7);
    std::size_t head = 0; // where the model's front lies in the ring's storage
    std::uint8_t next = 0;
    for (int step = 0; step < geometry.steps; ++step)
    {
        const std::size_t free = geometry.capacity - model.size();
        // Two of the four cases append, so the ring fills up often and its held range wraps past
        // the end.
        switch (random() % 4)
        {
        case 0:
        case 1:
        {
            std::vector<std::uint8_t> bytes(free == 0 ? 0 : random() % (free + 1));
            for (std::uint8_t& byte : bytes)
                byte = next++;
            ring.Append(bytes.data(), bytes.size());
            model.insert(model.end(), bytes.begin(), bytes.end());
            break;
        }
        case 2:
        {
            const std::size_t n = model.empty() ? 0 : random() % (model.size() + 1);
            std::vector<std::uint8_t> out(n);
            ring.Read(out.data(), n);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "step " << step;
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
            // The ring is expected to start again at the beginning of its storage once it is
            // empty. Otherwise the front moves on and wraps: at capacity 10, head 8 and 5 bytes
            // read give 3. Without the reset, the page check after a later append would look at
            // the wrong pages.
            head = model.empty() ? 0 : (head + n) % geometry.capacity;
            break;
        }
        case 3:
        {
            const std::size_t n = model.empty() ? 0 : random() % (model.size() + 1);
            ring.Discard(n);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
            head = model.empty() ? 0 : (head + n) % geometry.capacity;
            break;
        }
        }
        ASSERT_EQ(ring.GetUsedSize(), model.size()) << "step " << step;
        ASSERT_EQ(ring.GetFreeSpace(), geometry.capacity - model.size());
        // An exact match, not a bound: unlike the queue, the ring keeps no spare pages.
        ASSERT_EQ(ring.GetAllocatedSize(), PagesTouched(geometry.capacity, geometry.pageSize, head, model.size()))
            << "step " << step;
        if (!model.empty())
        {
            // The offset stays below the held size and the length may reach its end, so peeks of
            // nothing and peeks across the wrap both occur. The model is left alone, as a peek
            // must consume nothing.
            const std::size_t offset = random() % model.size();
            const std::size_t n = random() % (model.size() - offset + 1);
            std::vector<std::uint8_t> out(n);
            ring.Peek(offset, out.data(), n);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "step " << step;
        }
    }
}

// The last geometry holds 261,904 bytes and each step may copy a large part of them, hence far
// fewer steps.
INSTANTIATE_TEST_SUITE_P(
    Geometries, PagedByteRingModel,
    ::testing::Values(Geometry{"ShortLastPage", 10, 3, 4000}, Geometry{"OnePage", 7, 7, 4000},
                      Geometry{"BytePages", 5, 1, 4000}, Geometry{"PagesOf16", 100, 16, 4000},
                      Geometry{"SendBuffer", 8 * 32738, PagedByteRing::DefaultPageSize, 300}),
    [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

TEST(PagedByteRing, RefusesWhatRunsPastItsBytesOrItsCapacityAndChangesNothing)
{
    PagedByteRing ring(10, 4);
    const std::string bytes = "0123456789x";
    ring.Append(bytes.data(), 6);
    std::string out(11, '\0');
    // Six bytes are held and four are free, so each of these calls is one too many. Peek at offset
    // 7 is refused even for a length of 0, as the offset itself lies past the end.
    EXPECT_THROW(ring.Append(bytes.data(), 5), std::out_of_range);
    EXPECT_THROW(ring.Peek(2, &out[0], 5), std::out_of_range);
    EXPECT_THROW(ring.Peek(7, &out[0], 0), std::out_of_range);
    EXPECT_THROW(ring.Read(&out[0], 7), std::out_of_range);
    EXPECT_THROW(ring.Discard(7), std::out_of_range);
    EXPECT_EQ(ring.GetUsedSize(), 6u);
    EXPECT_EQ(ring.GetAllocatedSize(), 8u);
    // Fills the ring to exactly its capacity. Reading back all ten digits in order shows that the
    // refused calls neither stored nor consumed a byte.
    ring.Append(bytes.data() + 6, 4);
    ring.Read(&out[0], 10);
    EXPECT_EQ(out.substr(0, 10), "0123456789");
    EXPECT_EQ(ring.GetAllocatedSize(), 0u);
    EXPECT_THROW(PagedByteRing(0, 4), std::invalid_argument);
    EXPECT_THROW(PagedByteRing(4, 0), std::invalid_argument);
}

} // namespace
} // namespace Net
} // namespace Tavrin
