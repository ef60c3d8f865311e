/*
 * Checks that startup and shutdown actions are kept in separate queues, in order of addition, and
 * that a getter hands out a copy. The actions only append to a list, so running both queues by
 * hand and comparing that list shows order and argument at once.
 */
#include "Utility/Application/StartupActionRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tavrin::Utility::StartupActionRegistry;

TEST(StartupActionRegistry, QueuesAreCopiesInTheOrderOfAddition)
{
    // A registry of its own: the process-wide one would keep these actions, and
    // their reference to calls, after the test.
    StartupActionRegistry own;
    StartupActionRegistry* registry = &own;
    ASSERT_TRUE(registry->GetStartupActions().empty());
    ASSERT_TRUE(registry->GetShutdownActions().empty());

    std::vector<std::string> calls;
    registry->AddStartupAction([&](const std::string& name) { calls.push_back("start 1 " + name); });
    registry->AddStartupAction([&](const std::string& name) { calls.push_back("start 2 " + name); });
    registry->AddShutdownAction([&](const std::string& name) { calls.push_back("stop " + name); });

    // Clearing this queue must not reach the registry: the loop below fetches the queue again and
    // still finds both startup actions.
    StartupActionRegistry::ActionQueue startup = registry->GetStartupActions();
    startup.clear();
    for (const auto& action : registry->GetStartupActions())
        action("corvath");
    for (const auto& action : registry->GetShutdownActions())
        action("corvath");
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1 corvath", "start 2 corvath", "stop corvath"}));
}
