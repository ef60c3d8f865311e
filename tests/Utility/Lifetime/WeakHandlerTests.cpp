/*
 * Binds methods through WeakHandler, which stands in for the object in boost::bind: the call goes
 * through while the shared object lives and is skipped afterwards. Each test binds one void and
 * one int method, since a skipped call must still give the latter's caller a value.
 */
#include "Utility/Lifetime/WeakHandler.h"

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

using Tavrin::Utility::WeakHandler;
using namespace boost::placeholders;

namespace {

struct Counter
{
    void Add(int amount) { total += amount; }
    int Twice(int value) const { return 2 * value; }
    int total = 0;
};

} // namespace

TEST(WeakHandler, BoundCallReachesTheLivingObject)
{
    const boost::shared_ptr<Counter> counter = boost::make_shared<Counter>();
    boost::function<void(int)> add = boost::bind(&Counter::Add, WeakHandler<Counter>(counter), _1);
    add(3);
    add(4);
    EXPECT_EQ(counter->total, 7);

    boost::function<int(int)> twice = boost::bind(&Counter::Twice, WeakHandler<Counter>(counter), _1);
    EXPECT_EQ(twice(21), 42);
}

TEST(WeakHandler, BoundCallIsDroppedOnceTheObjectIsGone)
{
    boost::shared_ptr<Counter> counter = boost::make_shared<Counter>();
    const boost::weak_ptr<Counter> watch = counter;
    boost::function<void(int)> add = boost::bind(&Counter::Add, WeakHandler<Counter>(counter), _1);
    boost::function<int(int)> twice = boost::bind(&Counter::Twice, WeakHandler<Counter>(counter), _1);
    // Drops the only strong reference. The expired watch then proves that neither bound function
    // holds one.
    counter.reset();
    EXPECT_TRUE(watch.expired());
    add(1);
    // The skipped call yields 0, where the living object would return 2 * 21 = 42.
    EXPECT_EQ(twice(21), 0);
}
