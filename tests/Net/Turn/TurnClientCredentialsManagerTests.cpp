#include "Net/Turn/Client/TurnClientCredentialsManager.h"

#include "Net/Stun/StunTestBytes.h"

#include <gtest/gtest.h>

using namespace Tavrin::Net::Stun;
using Tavrin::Net::Turn::Client::TurnClientCredentialsManager;
using Tavrin::Testing::ToHex;

namespace {

std::string KeyOf(const IStunCredentialsPtr& credentials)
{
    return ToHex(credentials->GetKey().GetData(), credentials->GetKey().GetSize());
}

struct CredentialsManagerTest : ::testing::Test
{
    IStunCredentialsPtr Get(const std::string& realm) { return manager.GetCredentials(StunTransportId(), realm); }

    TurnClientCredentialsManager manager;
};

TEST_F(CredentialsManagerTest, TheLongTermKeyIsMd5OfUserRealmAndPassword)
{
    // The keys in these tests are digests made outside the system, e.g.
    // printf 'alice:corvath.test:secret' | md5sum
    manager.SetCredentials("corvath.test", "alice", "secret");
    const IStunCredentialsPtr credentials = Get("corvath.test");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->GetUserName(), "alice");
    EXPECT_EQ(KeyOf(credentials), "8bf8655577a64c13ca96e5b5c43d0e69");
}

TEST_F(CredentialsManagerTest, TheDefaultPairAnswersARealmOnceAndKeepsWhatItDerived)
{
    manager.SetCredentials("", "alice", "secret");
    const IStunCredentialsPtr first = Get("R");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetUserName(), "alice");
    EXPECT_EQ(KeyOf(first), "1f7ce4d4f6b2495234041d7f73be0c20");
    // The same stored object the second time.
    EXPECT_EQ(Get("R"), first);

    // A new default pair reaches only the realms asked for after it.
    manager.SetCredentials("", "bob", "other");
    EXPECT_EQ(Get("R"), first);
    const IStunCredentialsPtr later = Get("S");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->GetUserName(), "bob");
    EXPECT_EQ(KeyOf(later), "a0ad55f20241542deea6a3ac5541652b");
}

TEST_F(CredentialsManagerTest, ARealmOfItsOwnReplacesWhatTheDefaultPairGaveIt)
{
    manager.SetCredentials("", "alice", "secret");
    const IStunCredentialsPtr derived = Get("R");
    manager.SetCredentials("R", "carol", "pw");
    const IStunCredentialsPtr own = Get("R");
    ASSERT_TRUE(own);
    EXPECT_NE(own, derived);
    EXPECT_EQ(own->GetUserName(), "carol");
    EXPECT_EQ(KeyOf(own), "c66780d9e8ce37feb6fad8f395e11e98");
    // Setting the same realm again replaces it once more.
    manager.SetCredentials("R", "dave", "pw2");
    EXPECT_EQ(Get("R")->GetUserName(), "dave");
}

TEST_F(CredentialsManagerTest, NoEntryAndNoDefaultUserNameMeansNoCredentials)
{
    EXPECT_FALSE(Get("R"));
    // A password without a user name is no default pair.
    manager.SetCredentials("", "", "secret");
    EXPECT_FALSE(Get("R"));
    // Another realm's entry does not answer for this one.
    manager.SetCredentials("S", "alice", "secret");
    EXPECT_FALSE(Get("R"));
    EXPECT_TRUE(Get("S"));
}

TEST_F(CredentialsManagerTest, RealmsAreComparedByteWise)
{
    manager.SetCredentials("corvath.test", "alice", "secret");
    EXPECT_FALSE(Get("Corvath.test"));
    EXPECT_FALSE(Get("corvath.test "));
    EXPECT_TRUE(Get("corvath.test"));
}

} // namespace
