#include "IO/WorkItemList.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Tavrin::IO::PendingWorkItem;
using Tavrin::IO::WorkItemList;

namespace {

// What the items of one test did: the order in which they ran and how many of
// them are alive, so that each is seen destroyed exactly once.
struct Journal
{
    std::vector<int> ran;
    int alive = 0;
};

// An item that writes its number to the journal; Padding makes it larger than a slot.
template <std::size_t Padding>
class Item
{
public:
    Item(Journal& journal, int number) : m_journal(&journal), m_number(number) { ++m_journal->alive; }
    Item(const Item& other) : m_journal(other.m_journal), m_number(other.m_number) { ++m_journal->alive; }
    ~Item() { --m_journal->alive; }
    Item& operator=(const Item&) = delete;

    void operator()() { m_journal->ran.push_back(m_number); }

private:
    Journal* m_journal;
    int m_number;
    std::array<char, Padding> m_padding{};
};

typedef Item<1> SmallItem;
typedef Item<WorkItemList::kInlineBytes + 1> LargeItem;

// Appends count items numbered from first, the large ones every third.
void AppendNumbered(WorkItemList& list, Journal& journal, int first, int count)
{
    for (int n = first; n < first + count; ++n)
    {
        if (n % 3 == 0)
            list.Append(LargeItem(journal, n));
        else
            list.Append(SmallItem(journal, n));
    }
}

void RunAndPop(WorkItemList& list, int count)
{
    for (int i = 0; i < count; ++i)
    {
        ASSERT_FALSE(list.IsEmpty());
        list.RunFront();
        list.PopFront();
    }
}

std::vector<int> Range(int first, int count)
{
    std::vector<int> numbers;
    for (int n = first; n < first + count; ++n)
        numbers.push_back(n);
    return numbers;
}

} // namespace

// Counts around the block size, with the consumer draining part way before more
// items arrive, so that reuse of a block that is in use, of the spare and of the
// emptied block are all crossed.
TEST(WorkItemList, ItemsRunInAppendOrderAcrossBlocksAndAreEachDestroyedOnce)
{
    const int slots = static_cast<int>(WorkItemList::kSlotsPerBlock);
    struct Case
    {
        int first, drained, second;
    };
    const Case cases[] = {{0, 0, 0},
                          {1, 1, 0},
                          {slots - 1, slots - 1, 2},
                          {slots, slots, slots},
                          {slots + 1, 1, slots * 2},
                          {slots * 3, slots * 2 + 1, slots * 3 + 2},
                          {100, 37, 100}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + " after " +
                     std::to_string(c.drained));
        Journal journal;
        {
            WorkItemList list;
            EXPECT_TRUE(list.IsEmpty());
            AppendNumbered(list, journal, 0, c.first);
            RunAndPop(list, c.drained);
            AppendNumbered(list, journal, c.first, c.second);
            EXPECT_EQ(journal.alive, c.first + c.second - c.drained);
            RunAndPop(list, c.first + c.second - c.drained);
            EXPECT_TRUE(list.IsEmpty());
            EXPECT_EQ(journal.alive, 0);
            // The emptied list takes items again.
            AppendNumbered(list, journal, c.first + c.second, slots + 1);
            RunAndPop(list, slots + 1);
        }
        EXPECT_EQ(journal.ran, Range(0, c.first + c.second + slots + 1));
        EXPECT_EQ(journal.alive, 0);
    }
}

TEST(WorkItemList, DestroyingTheListDestroysItsItemsWithoutRunningThem)
{
    Journal journal;
    {
        WorkItemList list;
        AppendNumbered(list, journal, 0, 20);
        RunAndPop(list, 5);
    }
    EXPECT_EQ(journal.ran, Range(0, 5));
    EXPECT_EQ(journal.alive, 0);
}

TEST(WorkItemList, SwapHandsTheItemsOverInOrder)
{
    Journal journal;
    WorkItemList appending, running;
    AppendNumbered(appending, journal, 0, 11);
    running.Swap(appending);
    EXPECT_TRUE(appending.IsEmpty());
    AppendNumbered(appending, journal, 11, 3);
    RunAndPop(running, 11);
    EXPECT_TRUE(running.IsEmpty());
    running.Swap(appending);
    RunAndPop(running, 3);
    EXPECT_EQ(journal.ran, Range(0, 14));
    EXPECT_EQ(journal.alive, 0);
}

// A copy that throws, for the first item of a block and for one inside a block:
// the list keeps what it had and takes the next item.
TEST(WorkItemList, AnItemWhoseCopyThrowsLeavesTheListAsItWas)
{
    struct Throwing
    {
        Throwing() = default;
        Throwing(const Throwing&) { throw std::runtime_error("copy"); }
        void operator()() {}
    };
    for (const int before : {static_cast<int>(WorkItemList::kSlotsPerBlock), 3})
    {
        Journal journal;
        WorkItemList list;
        AppendNumbered(list, journal, 0, before);
        const Throwing throwing;
        EXPECT_THROW(list.Append(throwing), std::runtime_error);
        EXPECT_EQ(journal.alive, before);
        AppendNumbered(list, journal, before, 2);
        RunAndPop(list, before + 2);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(journal.ran, Range(0, before + 2));
    }
}

// The item is built from the caller's object: copied from an lvalue, which the
// caller may change afterwards, moved from an rvalue, which may be move-only.
TEST(WorkItemList, PendingItemCopiesAnLvalueAndMovesAnRvalue)
{
    struct Say
    {
        std::vector<std::string>* seen;
        std::string text;
        void operator()() { seen->push_back(text); }
    };
    WorkItemList list;
    std::vector<std::string> seen;
    Say copied{&seen, "before"};
    PendingWorkItem(copied).AppendTo(list);
    copied.text = "after";
    auto owned = std::make_unique<std::string>("moved");
    PendingWorkItem([&seen, p = std::move(owned)] { seen.push_back(*p); }).AppendTo(list);
    RunAndPop(list, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "moved"}));
}
