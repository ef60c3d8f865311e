/*
 * Checks the handlers that MakeWeakMethod builds from a target and either a member function or a
 * bind expression. A handler refers to its target weakly, holds it strongly for the length of a
 * call, and does nothing once the target is gone. The target may be given as a shared_ptr, a
 * weak_ptr or a raw pointer. Target records its calls in its fields and reports its own end
 * through a flag that lies outside it.
 */
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::MakeWeakMethod;

namespace {

// Lies outside Target because the object no longer exists when the test reads the result.
bool g_aliveAfterRelease = false;

class Target : public boost::enable_shared_from_this<Target>
{
public:
    explicit Target(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Target()
    {
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }

    void OnComplete(const boost::system::error_code& error, std::size_t bytes)
    {
        calls += 1;
        lastError = error;
        lastBytes = bytes;
    }

    void OnTagged(const boost::system::error_code&, const std::string& tag) { lastTag = tag; }

    // Drops the last outside reference from inside its own callback.
    void OnCompleteReleasing(const boost::system::error_code&)
    {
        // From here on only the handler's reference for the running call keeps this object alive,
        // and the next line still reads a member.
        self.reset();
        g_aliveAfterRelease = m_destroyed != nullptr && !*m_destroyed;
    }

    int calls = 0;
    boost::system::error_code lastError;
    std::size_t lastBytes = 0;
    std::string lastTag;
    // Pointing to the object itself, this forms a cycle that keeps it alive until the callback
    // breaks it.
    boost::shared_ptr<Target> self;

private:
    // Not owned and may be null. The flag must outlive the Target, so the tests declare it before
    // the shared_ptr.
    bool* m_destroyed;
};

const boost::system::error_code Aborted(125, boost::system::generic_category());

} // namespace

TEST(WeakMethod, CallsAMemberFunctionWhileTheTargetLives)
{
    const boost::shared_ptr<Target> target = boost::make_shared<Target>();
    auto handler = MakeWeakMethod(target, &Target::OnComplete);
    handler(Aborted, 7u);
    EXPECT_EQ(target->calls, 1);
    EXPECT_EQ(target->lastError, Aborted);
    EXPECT_EQ(target->lastBytes, 7u);
}

TEST(WeakMethod, DropsTheCallWhenTheTargetIsGone)
{
    bool destroyed = false;
    boost::shared_ptr<Target> target = boost::make_shared<Target>(&destroyed);
    boost::function<void(const boost::system::error_code&, std::size_t)> handler =
        MakeWeakMethod(boost::weak_ptr<Target>(target), &Target::OnComplete);
    target.reset();
    ASSERT_TRUE(destroyed);
    handler(Aborted, 1u); // nothing to call, nothing fails
}

TEST(WeakMethod, NeverKeepsTheTargetAlive)
{
    bool destroyed = false;
    boost::shared_ptr<Target> target = boost::make_shared<Target>(&destroyed);
    auto handler = MakeWeakMethod(target, &Target::OnComplete);
    // The copy has to be as weak as the handler it came from; both still exist when the target is
    // released.
    auto copy = handler;
    target.reset();
    EXPECT_TRUE(destroyed);
}

TEST(WeakMethod, BoundExpressionGetsTheObjectFirstAndItsBoundValues)
{
    const boost::shared_ptr<Target> target = boost::make_shared<Target>();
    using namespace boost::placeholders;
    // _1 is the target and _2 the first argument of the call, so handler(Aborted) ends as
    // OnTagged(Aborted, "read") on the target. The raw pointer works because a shared_ptr owns the
    // object.
    auto handler = MakeWeakMethod(target.get(), boost::bind(&Target::OnTagged, _1, _2, std::string("read")));
    handler(Aborted);
    EXPECT_EQ(target->lastTag, "read");
}

TEST(WeakMethod, TargetReleasedInsideItsCallbackLivesUntilTheCallReturns)
{
    bool destroyed = false;
    boost::shared_ptr<Target> target = boost::make_shared<Target>(&destroyed);
    target->self = target;
    auto handler = MakeWeakMethod(boost::weak_ptr<Target>(target), &Target::OnCompleteReleasing);
    // Leaves target->self as the only strong reference, so the object survives up to the callback.
    target.reset();

    handler(Aborted);
    EXPECT_TRUE(g_aliveAfterRelease);
    // The handler gave up the last reference when the call returned, and the object ended with it.
    EXPECT_TRUE(destroyed);
}

TEST(WeakMethod, FromAnObjectNotOwnedBySharedPointerThrows)
{
    // No shared_ptr owns an object on the stack, so the throw comes when the handler is made, not
    // at its first call.
    Target unowned;
    EXPECT_THROW(MakeWeakMethod(&unowned, &Target::OnComplete), boost::bad_weak_ptr);
}
