// The paced STUN activities: first in, first out across producers, and an activity
// whose producer is gone runs to nothing.

#include "Net/Ice/IceStunActivityQueue.h"

#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net::Ice;

namespace {

// A gatherer stand-in that queues its requests bound to itself weakly, as the
// remote-server gatherers do.
class Producer : public boost::enable_shared_from_this<Producer>
{
public:
    // The list is kept by reference, so the tests declare it before the producers that write to
    // it.
    Producer(const std::string& name, std::vector<std::string>& ran) : m_name(name), m_ran(ran) {}

    // Needs a producer already owned by a shared pointer, since shared_from_this fails otherwise.
    // The request number is bound by value, while the placeholder receives the producer when the
    // activity runs.
    void Queue(IIceStunActivityQueue& queue, int request)
    {
        queue.Push(Utility::MakeWeakMethod(shared_from_this(), boost::bind(&Producer::Send, boost::placeholders::_1,
                                                                           request)));
    }

private:
    void Send(int request) { m_ran.push_back(m_name + " " + std::to_string(request)); }

    std::string m_name;
    std::vector<std::string>& m_ran;
};

TEST(IceStunActivityQueue, ActivitiesOfTwoProducersComeOutInTheOrderTheyWentIn)
{
    std::vector<std::string> ran;
    IceStunActivityQueue queue;
    const auto udp = boost::make_shared<Producer>("udp", ran);
    const auto turn = boost::make_shared<Producer>("turn", ran);
    EXPECT_EQ(0u, queue.GetSize());
    udp->Queue(queue, 1);
    turn->Queue(queue, 1);
    udp->Queue(queue, 2);
    EXPECT_EQ(3u, queue.GetSize());
    // Pop removes the activity and hands it over without running it: the size drops from 3 to 2
    // while nothing is recorded until the call below.
    const StunActivity first = queue.Pop();
    EXPECT_EQ(2u, queue.GetSize());
    EXPECT_TRUE(ran.empty());
    first();
    // Pushed after a pop, with "turn 1" and "udp 2" still waiting, so "turn 2" must come out last.
    turn->Queue(queue, 2);
    while (queue.GetSize() > 0)
        queue.Pop()();
    EXPECT_EQ((std::vector<std::string>{"udp 1", "turn 1", "udp 2", "turn 2"}), ran);
}

TEST(IceStunActivityQueue, AnActivityWhoseProducerIsGoneDoesNothing)
{
    std::vector<std::string> ran;
    IceStunActivityQueue queue;
    auto gone = boost::make_shared<Producer>("gone", ran);
    const auto kept = boost::make_shared<Producer>("kept", ran);
    gone->Queue(queue, 1);
    kept->Queue(queue, 1);
    // Drops the only strong reference. The queued entry stays and still counts towards the size of
    // 2, but running it records nothing; an activity that owned its producer would record "gone
    // 1".
    gone.reset();
    EXPECT_EQ(2u, queue.GetSize());
    queue.Pop()();
    queue.Pop()();
    EXPECT_EQ(std::vector<std::string>{"kept 1"}, ran);
}

TEST(IceStunActivityQueue, PopOnAnEmptyQueueThrows)
{
    IceStunActivityQueue queue;
    // Any exception type is accepted. The size check afterwards makes sure that the failed pop
    // left the count at zero.
    EXPECT_ANY_THROW(queue.Pop());
    EXPECT_EQ(0u, queue.GetSize());
}

} // namespace
