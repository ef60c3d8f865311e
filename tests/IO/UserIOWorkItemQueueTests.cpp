#include "IO/UserIOWorkItemQueue.h"

#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <vector>

using Tavrin::IO::UserIOWorkItemQueue;
using Tavrin::IO::UserIOWorkItemQueuePtr;

TEST(UserIOWorkItemQueue, OneBurstOfItemsCostsOneJobOnTheService)
{
    boost::asio::io_service service;
    const UserIOWorkItemQueuePtr queue = UserIOWorkItemQueue::Create(service);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        queue->Enqueue([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(service.run(), 1u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(UserIOWorkItemQueue, AnEmptyQueuePostsNothing)
{
    boost::asio::io_service service;
    const UserIOWorkItemQueuePtr queue = UserIOWorkItemQueue::Create(service);
    EXPECT_EQ(service.poll(), 0u);
    service.restart();
    queue->Enqueue([] {});
    EXPECT_EQ(service.run(), 1u);
    service.restart();
    // Drained: the queue is idle again and has nothing on the service.
    EXPECT_EQ(service.poll(), 0u);
}

TEST(UserIOWorkItemQueue, ItemsRunWithoutTheQueueLockHeld)
{
    // A level-0 mutex refuses every further hierarchical lock: an item that can
    // take one proves that the queue's own level-0 lock is not held around it.
    boost::asio::io_service service;
    const UserIOWorkItemQueuePtr queue = UserIOWorkItemQueue::Create(service);
    Tavrin::Utility::HierarchicalMutex leaf(TAVRIN_SOURCE_LOCATION, 0);
    bool ran = false;
    queue->Enqueue([&] {
        Tavrin::Threading::ScopedLock lock(leaf);
        ran = true;
    });
    service.run();
    EXPECT_TRUE(ran);
}
