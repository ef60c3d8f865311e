/*
 * Checks how SystemPath puts TAVRIN_ROOT in front of an absolute path, setting or unsetting the
 * variable for each row of a table.
 */
#include "Utility/Application/SystemPath.h"

#include "Support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <optional>

using Tavrin::Testing::ScopedEnvironmentVariable;
using Tavrin::Utility::SystemPath;

TEST(SystemPath, GoesBelowTavrinRootOnlyWhenItIsSet)
{
    // An empty root counts as unset. Trailing slashes are dropped before joining, so "/" also
    // gives the plain path, and a relative root stays relative.
    const struct
    {
        const char* root;
        const char* path;
        const char* expected;
    } cases[] = {
        {nullptr, "/Library/Preferences/TavrinD.ini", "/Library/Preferences/TavrinD.ini"},
        {"", "/var/tmp", "/var/tmp"},
        {"/tmp/sandbox", "/Library/Preferences/TavrinD.ini", "/tmp/sandbox/Library/Preferences/TavrinD.ini"},
        {"/tmp/sandbox//", "/var/tmp", "/tmp/sandbox/var/tmp"},
        {"/", "/var/tmp", "/var/tmp"},
        {"relative", "/Library", "relative/Library"},
    };
    for (const auto& c : cases)
    {
        // The optional lets one of two constructors be chosen at run time and still ends with the
        // iteration, before the next row sets its own root.
        std::optional<ScopedEnvironmentVariable> root;
        if (c.root != nullptr)
            root.emplace("TAVRIN_ROOT", c.root);
        else
            root.emplace("TAVRIN_ROOT");
        EXPECT_EQ(c.expected, SystemPath(c.path)) << (c.root ? c.root : "(unset)");
    }
}
