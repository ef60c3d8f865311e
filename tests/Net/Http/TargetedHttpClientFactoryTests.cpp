/*
 * Checks that TargetedHttpClientFactory makes a new client for targets 0 and 1 and returns null
 * for others, and that it holds the factory it was given without calling it.
 */
#include "Net/Http/TargetedHttpClientFactory.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using Tavrin::Net::IHttpClientPtr;
using Tavrin::Net::TargetedHttpClientFactory;

namespace {

// Counts calls and returns a null client, so asking it would show both in the counter and in the
// result.
class CountingHttpClientFactory : public Tavrin::Net::IHttpClientFactory
{
public:
    int calls = 0;

private:
    IHttpClientPtr CreateHttpClientImpl() override
    {
        ++calls;
        return IHttpClientPtr();
    }
};

} // namespace

TEST(TargetedHttpClientFactory, ServesTargetsZeroAndOneWithNewClients)
{
    boost::shared_ptr<CountingHttpClientFactory> component = boost::make_shared<CountingHttpClientFactory>();
    const boost::weak_ptr<CountingHttpClientFactory> watch = component;
    IHttpClientPtr kept;
    {
        const boost::shared_ptr<TargetedHttpClientFactory> factory =
            boost::make_shared<TargetedHttpClientFactory>(component);
        const IHttpClientPtr first = factory->CreateHttpClient(0);
        const IHttpClientPtr second = factory->CreateHttpClient(1);
        const IHttpClientPtr third = factory->CreateHttpClient(1);
        ASSERT_TRUE(first && second && third);
        EXPECT_NE(second, third);
        EXPECT_FALSE(factory->CreateHttpClient(2));
        EXPECT_FALSE(factory->CreateHttpClient(std::numeric_limits<std::uint32_t>::max()));
        EXPECT_EQ(component->calls, 0) << "the component is held, never asked";
        kept = first;
    }
    // The inner factory is gone by now, so this drops the last expected reference. The kept client
    // must not hold the component either, or the weak pointer would not expire.
    component.reset();
    EXPECT_TRUE(watch.expired()) << "the factory let go of the component";
    EXPECT_TRUE(kept);
}
