#include "IO/ActorQueue.h"

#include "IO/ActorQueueProxy.h"
#include "Support/IOServiceRunner.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Tavrin::IO::ActorQueue;
using Tavrin::IO::ActorQueueProxy;
using Tavrin::IO::ActorQueuePtr;
using Tavrin::Testing::IOServiceRunner;

namespace {

// What one queue saw: its items must run one at a time and, per producer, in
// posting order. The log is a plain vector on purpose: two items of one queue
// running at once is a data race that the thread sanitizer reports.
struct QueueRecord
{
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::vector<std::pair<int, int>> log;  // (producer, sequence)
};

} // namespace

TEST(ActorQueue, ThousandQueuesOnEightThreadsRunEachQueueSeriallyInPostingOrder)
{
    const int queueCount = 1000;
    const int producerCount = 4;
    const int itemsPerProducer = 25;
    const int total = queueCount * producerCount * itemsPerProducer;

    IOServiceRunner runner(8);
    std::vector<ActorQueuePtr> queues;
    std::vector<QueueRecord> records(queueCount);
    for (int q = 0; q < queueCount; ++q)
        queues.push_back(boost::make_shared<ActorQueue>(runner.Service()));

    std::atomic<int> done{0};
    std::promise<void> allDone;
    std::vector<std::thread> producers;
    for (int p = 0; p < producerCount; ++p)
    {
        producers.emplace_back([&, p] {
            for (int i = 0; i < itemsPerProducer; ++i)
                for (int q = 0; q < queueCount; ++q)
                {
                    QueueRecord* record = &records[q];
                    queues[q]->Post([record, p, i, &done, &allDone, total] {
                        if (record->inside.exchange(true))
                            ++record->overlaps;
                        record->log.emplace_back(p, i);
                        std::this_thread::yield();
                        record->inside.store(false);
                        if (++done == total)
                            allDone.set_value();
                    });
                }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    allDone.get_future().wait();
    runner.Join();

    for (int q = 0; q < queueCount; ++q)
    {
        const QueueRecord& record = records[q];
        ASSERT_EQ(record.overlaps.load(), 0) << "queue " << q;
        ASSERT_EQ(record.log.size(), static_cast<std::size_t>(producerCount * itemsPerProducer)) << "queue " << q;
        std::vector<int> next(producerCount, 0);
        for (const auto& entry : record.log)
            ASSERT_EQ(entry.second, next[entry.first]++) << "queue " << q << " producer " << entry.first;
    }
}

namespace {

// One queue's view under the stress tests: whether an item of it is running, and
// for each poster the sequence number its next item must carry. next is a plain
// vector on purpose: two items of a queue at once race on it (the thread sanitizer).
struct StressedQueue
{
    explicit StressedQueue(int posters) : next(posters, 0) {}

    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> outOfOrder{0};
    // Set by the final item; an item that runs after it counts here.
    std::atomic<bool> finished{false};
    std::atomic<int> ranAfterFinal{0};
    std::vector<int> next;
};

// The tallies of one stress run, by item id.
struct StressTally
{
    explicit StressTally(int items) : runs(items) {}

    std::vector<std::atomic<int>> runs;
    std::atomic<int> destroyed{0};
};

// An item that records its run (exactly once, alone on its queue, in its poster's
// order, never after the final item) and its destruction, so that an item a closed
// queue dropped is told apart from one that was lost.
class StressItem
{
public:
    StressItem(StressedQueue& queue, StressTally& tally, int poster, int sequence, int id)
        : m_queue(&queue), m_tally(&tally), m_poster(poster), m_sequence(sequence), m_id(id),
          m_end(std::make_shared<End>(tally.destroyed))
    {
    }

    void operator()() const
    {
        if (m_queue->inside.exchange(true))
            ++m_queue->overlaps;
        if (m_queue->finished.load())
            ++m_queue->ranAfterFinal;
        if (m_queue->next[m_poster] != m_sequence)
            ++m_queue->outOfOrder;
        m_queue->next[m_poster] = m_sequence + 1;
        ++m_tally->runs[m_id];
        m_queue->inside.store(false);
    }

private:
    StressedQueue* m_queue;
    StressTally* m_tally;
    int m_poster;
    int m_sequence;
    int m_id;
    // Shared by the item's copies: the last one to go counts the item's end.
    struct End
    {
        explicit End(std::atomic<int>& destroyed) : destroyed(destroyed) {}
        ~End() { ++destroyed; }
        std::atomic<int>& destroyed;
    };
    std::shared_ptr<End> m_end;
};

} // namespace

// Many posters on few queues, pausing now and then so that each queue keeps falling
// idle and being scheduled again while others post to it: every item runs exactly
// once (none lost, none run twice), alone on its queue and in its poster's order.
// Half of the posters post from inside the items of a queue of their own, so that
// posts also come from I/O threads in the middle of a drain.
TEST(ActorQueue, StressManyPostersRunEveryItemExactlyOnceAloneAndInOrder)
{
    const int queueCount = 4;
    const int posterCount = 8;
    const int itemsPerPoster = 20000;

    StressTally tally(posterCount * itemsPerPoster);
    std::vector<std::unique_ptr<StressedQueue>> records;
    {
        IOServiceRunner runner(4);
        std::vector<ActorQueuePtr> queues;
        for (int q = 0; q < queueCount; ++q)
        {
            queues.push_back(boost::make_shared<ActorQueue>(runner.Service()));
            records.emplace_back(new StressedQueue(posterCount));
        }
        std::vector<ActorQueuePtr> relays;
        for (int p = 0; p < posterCount; ++p)
            relays.push_back(boost::make_shared<ActorQueue>(runner.Service()));

        std::vector<std::thread> posters;
        for (int p = 0; p < posterCount; ++p)
            posters.emplace_back([&, p] {
                std::vector<int> sequence(queueCount, 0);
                for (int i = 0; i < itemsPerPoster; ++i)
                {
                    // Runs of three items to one queue, each poster starting elsewhere.
                    const int q = (i / 3 + p) % queueCount;
                    const StressItem item(*records[q], tally, p, sequence[q]++, p * itemsPerPoster + i);
                    if (p % 2 == 0)
                        queues[q]->Post(item);
                    else
                        relays[p]->Post([queue = queues[q], item] { queue->Post(item); });
                    if (i % 64 == 63)
                        std::this_thread::yield();
                }
            });
        for (std::thread& poster : posters)
            poster.join();
        runner.Join();
    }

    for (int q = 0; q < queueCount; ++q)
    {
        EXPECT_EQ(records[q]->overlaps.load(), 0) << "queue " << q;
        EXPECT_EQ(records[q]->outOfOrder.load(), 0) << "queue " << q;
    }
    int notOnce = 0;
    for (std::size_t id = 0; id < tally.runs.size(); ++id)
        if (tally.runs[id].load() != 1 && ++notOnce <= 5)
            ADD_FAILURE() << "item " << id << " ran " << tally.runs[id].load() << " times";
    EXPECT_EQ(notOnce, 0);
    EXPECT_EQ(tally.destroyed.load(), posterCount * itemsPerPoster);
}

// Posters race a PostFinal (and a second one) on one queue: the final item runs once
// and last, every poster's items that ran are the first ones it posted (no gap), the
// rest were dropped, and every item was destroyed, run or not.
TEST(ActorQueue, StressPostFinalAmidPostersRunsLastAndDropsTheRest)
{
    const int posterCount = 6;
    const int itemsPerPoster = 3000;
    const int rounds = 10;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        StressTally tally(posterCount * itemsPerPoster);
        StressedQueue record(posterCount);
        std::atomic<int> finals{0};
        {
            IOServiceRunner runner(4);
            const ActorQueuePtr queue = boost::make_shared<ActorQueue>(runner.Service());
            std::atomic<int> posted{0};
            std::vector<std::thread> posters;
            for (int p = 0; p < posterCount; ++p)
                posters.emplace_back([&, p] {
                    for (int i = 0; i < itemsPerPoster; ++i)
                    {
                        queue->Post(StressItem(record, tally, p, i, p * itemsPerPoster + i));
                        ++posted;
                    }
                });
            // Both finals come while the posters are about halfway.
            const auto final = [&] {
                while (posted.load() < posterCount * itemsPerPoster / 2)
                    std::this_thread::yield();
                queue->PostFinal([&] {
                    ++finals;
                    record.finished.store(true);
                });
            };
            std::thread first(final);
            std::thread second(final);
            for (std::thread& poster : posters)
                poster.join();
            first.join();
            second.join();
            runner.Join();
        }

        EXPECT_EQ(finals.load(), 1);
        EXPECT_EQ(record.overlaps.load(), 0);
        EXPECT_EQ(record.outOfOrder.load(), 0);
        EXPECT_EQ(record.ranAfterFinal.load(), 0);
        // What each poster got run is a prefix of what it posted.
        for (int p = 0; p < posterCount; ++p)
            for (int i = 0; i < itemsPerPoster; ++i)
            {
                const int expected = i < record.next[p] ? 1 : 0;
                ASSERT_EQ(tally.runs[p * itemsPerPoster + i].load(), expected) << "poster " << p << " item " << i;
            }
        EXPECT_EQ(tally.destroyed.load(), posterCount * itemsPerPoster);
    }
}

TEST(ActorQueue, ItemPostedFromAnItemRunsAfterEverythingQueuedBeforeIt)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    std::vector<std::string> order;
    queue->Post([&] {
        queue->Post([&] { order.push_back("D"); });
        order.push_back("A returns");
    });
    queue->Post([&] { order.push_back("B"); });
    service.run();
    EXPECT_EQ(order, (std::vector<std::string>{"A returns", "B", "D"}));
}

TEST(ActorQueue, PostFinalRunsLastAndClosesTheQueue)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    std::vector<std::string> order;
    queue->Post([&] { order.push_back("A"); });
    queue->Post([&] { order.push_back("B"); });
    queue->PostFinal([&] { order.push_back("F"); });
    queue->Post([&] { order.push_back("G"); });
    queue->PostFinal([&] { order.push_back("F2"); });
    service.run();
    // Also from inside the queue, after the final item ran.
    queue->Post([&] { order.push_back("H"); });
    service.restart();
    service.run();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "F"}));
}

// A post takes only the work item queue's lock, yet a caller that holds a lock at
// the runtime's level (or below) is still refused, and nothing is queued.
TEST(ActorQueue, PostWhileHoldingALockAtTheRuntimesLevelIsRefused)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    Tavrin::Utility::HierarchicalMutex held(TAVRIN_SOURCE_LOCATION, Tavrin::Utility::IOLockLevel(0));
    std::vector<std::string> ran;
    {
        Tavrin::Threading::ScopedLock lock(held);
        EXPECT_THROW(queue->Post([&] { ran.push_back("refused"); }), Tavrin::Utility::RuntimeException);
        EXPECT_THROW(queue->PostFinal([&] { ran.push_back("refused final"); }), Tavrin::Utility::RuntimeException);
    }
    // The refused PostFinal did not close the queue.
    queue->Post([&] { ran.push_back("after"); });
    service.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
}

TEST(ActorQueue, DroppingTheOwnerStillRunsQueuedItemsInOrder)
{
    boost::asio::io_service service;
    std::vector<int> order;
    {
        const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
        for (int i = 0; i < 5; ++i)
            queue->Post([&order, i] { order.push_back(i); });
    }
    service.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ActorQueue, FinalItemReleasesTheActorStateOnTheQueue)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    auto state = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = state;
    bool releasedOnQueue = false;
    struct Release
    {
        ~Release()
        {
            if (queue->IsRunningInThisThread())
                *released = true;
        }
        ActorQueue* queue;
        bool* released;
    };
    auto guard = std::make_shared<Release>(Release{queue.get(), &releasedOnQueue});
    queue->PostFinal([state, guard] {});
    state.reset();
    guard.reset();
    EXPECT_FALSE(watch.expired());
    service.run();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(releasedOnQueue);
}

TEST(ActorQueue, IsRunningInThisThreadOnlyInsideItsOwnItems)
{
    boost::asio::io_service service;
    const ActorQueuePtr first = boost::make_shared<ActorQueue>(service);
    const ActorQueuePtr second = boost::make_shared<ActorQueue>(service);
    std::vector<bool> seen;
    first->Post([&] {
        seen.push_back(first->IsRunningInThisThread());
        seen.push_back(second->IsRunningInThisThread());
    });
    service.run();
    seen.push_back(first->IsRunningInThisThread());
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

TEST(ActorQueueProxy, PostsWhileTheQueueExistsAndDropsAfterwards)
{
    boost::asio::io_service service;
    ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    const ActorQueueProxy proxy(queue);
    std::vector<std::string> order;
    proxy.Post([&] { order.push_back("alive"); });
    service.run();
    queue.reset();
    auto item = std::make_shared<int>(0);
    proxy.Post([&, item] { order.push_back("gone"); });
    // The dropped item is destroyed, not kept.
    EXPECT_EQ(item.use_count(), 1);
    service.restart();
    service.run();
    EXPECT_EQ(order, (std::vector<std::string>{"alive"}));
}

TEST(ActorQueueProxy, WrapperCompletionRunsOnTheQueueWithArgumentsAsTheyWereAtCompletion)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    const ActorQueueProxy proxy(queue);
    std::vector<std::string> seen;
    bool onQueue = false;
    auto handler = proxy.Wrap([&](const boost::system::error_code& error, std::size_t bytes, const std::string& text) {
        onQueue = queue->IsRunningInThisThread();
        seen.push_back(error.message() + "/" + std::to_string(bytes) + "/" + text);
    });
    std::string text = "before";
    boost::system::error_code error = boost::asio::error::operation_aborted;
    handler(error, 5u, text);
    // The call only posted: nothing ran yet, and later changes do not reach it.
    EXPECT_TRUE(seen.empty());
    text = "after";
    error.clear();
    service.run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], boost::system::error_code(boost::asio::error::operation_aborted).message() + "/5/before");
    EXPECT_TRUE(onQueue);
}

TEST(ActorQueueProxy, WrapperCompletionForAQueueThatIsGoneIsDropped)
{
    boost::asio::io_service service;
    ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    const boost::shared_ptr<ActorQueueProxy> proxy = boost::make_shared<ActorQueueProxy>(queue);
    auto captured = std::make_shared<int>(0);
    int calls = 0;
    boost::function<void(const boost::system::error_code&)> completion =
        proxy->Wrap([&calls, captured](const boost::system::error_code&) { ++calls; });
    queue.reset();
    completion(boost::system::error_code());
    service.run();
    EXPECT_EQ(calls, 0);
    // Only the wrapper itself still holds the handler: the dropped call kept nothing.
    EXPECT_EQ(captured.use_count(), 2);
}

TEST(ActorQueueProxy, WrapperCompletionAfterPostFinalIsDropped)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    const ActorQueueProxy proxy(queue);
    std::vector<std::string> order;
    auto completion = proxy.Wrap([&](int value) { order.push_back("completion " + std::to_string(value)); });
    completion(1);
    queue->PostFinal([&] { order.push_back("final"); });
    completion(2);
    service.run();
    EXPECT_EQ(order, (std::vector<std::string>{"completion 1", "final"}));
}

namespace {

// An actor whose completions hold it weakly and run on its queue.
class Reader : public boost::enable_shared_from_this<Reader>
{
public:
    explicit Reader(const ActorQueuePtr& queue) : queue(queue) {}

    void OnRead(const boost::system::error_code& error, std::size_t bytes)
    {
        ++*calls;
        onQueue = queue->IsRunningInThisThread();
        reads.push_back(error ? -1 : static_cast<int>(bytes));
    }

    ActorQueuePtr queue;
    // Outlives the reader, so a call on a dead reader would still show.
    boost::shared_ptr<int> calls = boost::make_shared<int>(0);
    bool onQueue = false;
    std::vector<int> reads;
};

} // namespace

TEST(ActorQueueProxy, WeakMethodOverAWrapperRunsTheMethodOnTheQueue)
{
    boost::asio::io_service service;
    const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
    const ActorQueueProxy proxy(queue);
    const boost::shared_ptr<Reader> reader = boost::make_shared<Reader>(queue);
    boost::function<void(const boost::system::error_code&, std::size_t)> completion = Tavrin::Utility::MakeWeakMethod(
        reader, proxy.Wrap(boost::bind(&Reader::OnRead, boost::placeholders::_1, boost::placeholders::_2,
                                       boost::placeholders::_3)));
    completion(boost::system::error_code(), 12);
    EXPECT_TRUE(reader->reads.empty());
    service.run();
    EXPECT_EQ(reader->reads, (std::vector<int>{12}));
    EXPECT_TRUE(reader->onQueue);
}

// The weak method over a wrapper used to queue the actor's raw pointer, and its item
// ran the method on an actor that was gone by then (caught by the address sanitizer,
// and by the count of calls below). Either composition order must drop the call.
TEST(ActorQueueProxy, RegressionCompletionOfAnActorThatDiedBeforeItsItemRanIsDropped)
{
    using Completion = boost::function<void(const boost::system::error_code&, std::size_t)>;
    const struct
    {
        const char* name;
        Completion (*make)(const ActorQueueProxy&, const boost::shared_ptr<Reader>&);
    } cases[] = {
        {"weak method over wrapper",
         [](const ActorQueueProxy& proxy, const boost::shared_ptr<Reader>& reader) -> Completion {
             return Tavrin::Utility::MakeWeakMethod(
                 reader, proxy.Wrap(boost::bind(&Reader::OnRead, boost::placeholders::_1, boost::placeholders::_2,
                                                boost::placeholders::_3)));
         }},
        {"wrapper over weak method",
         [](const ActorQueueProxy& proxy, const boost::shared_ptr<Reader>& reader) -> Completion {
             return proxy.Wrap(Tavrin::Utility::MakeWeakMethod(reader, &Reader::OnRead));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::asio::io_service service;
        const ActorQueuePtr queue = boost::make_shared<ActorQueue>(service);
        const ActorQueueProxy proxy(queue);
        boost::shared_ptr<Reader> reader = boost::make_shared<Reader>(queue);
        const boost::shared_ptr<int> calls = reader->calls;
        const boost::weak_ptr<Reader> watch = reader;
        const Completion completion = c.make(proxy, reader);
        completion(boost::system::error_code(), 3);
        // The queued item holds the actor weakly: dropping it before the item runs
        // destroys it, and the item calls nothing.
        reader.reset();
        EXPECT_TRUE(watch.expired());
        service.run();
        EXPECT_EQ(*calls, 0);

        // While the actor lives, its item still runs the method on its queue.
        reader = boost::make_shared<Reader>(queue);
        c.make(proxy, reader)(boost::system::error_code(), 4);
        service.restart();
        service.run();
        EXPECT_EQ(reader->reads, (std::vector<int>{4}));
        EXPECT_TRUE(reader->onQueue);
    }
}
