#include "Tavrin.Corvath/Corvath.h"

#include "Tavrin.Corvath/CommandLineOptions.h"

#include <gtest/gtest.h>

using Tavrin::Corvath;

TEST(Corvath, EdgeUrisKeepTheServerOrder)
{
    const std::vector<Corvath::ServerAddress> servers = {{"primary.example", 443}, {"backup.example", 0},
                                                         {"10.0.0.1", 8443}};
    const std::vector<Tavrin::Net::WebSocketUri> uris = Corvath::BuildEdgeUris(servers);
    ASSERT_EQ(uris.size(), 3u);
    EXPECT_EQ(uris[0].ToString(), "wss://primary.example/tavrin/edge/channel");
    EXPECT_EQ(uris[1].ToString(), "wss://backup.example/tavrin/edge/channel");
    EXPECT_EQ(uris[1].GetPort(), 443u);
    EXPECT_EQ(uris[2].ToString(), "wss://10.0.0.1:8443/tavrin/edge/channel");
    EXPECT_TRUE(Corvath::BuildEdgeUris({}).empty());
}

TEST(Corvath, ProcessorCountZeroStillGivesOneIOThread)
{
    EXPECT_EQ(Corvath::IOThreadCount(0), 1u);
    EXPECT_EQ(Corvath::IOThreadCount(1), 1u);
    EXPECT_EQ(Corvath::IOThreadCount(8), 8u);
}

TEST(Corvath, NameIsTheLogName)
{
    EXPECT_EQ(Corvath().GetName(), "Tavrin.Corvath");
}
