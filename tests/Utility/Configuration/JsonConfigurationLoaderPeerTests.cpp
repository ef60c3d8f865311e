#include "Utility/Configuration/JsonConfigurationLoader.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <set>
#include <sstream>

using Tavrin::Utility::JsonConfigurationLoader;

namespace {

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// The keys the store ends up holding for the file.
std::set<std::string> Stored(const std::string& text)
{
    boost::property_tree::ptree tree;
    JsonConfigurationLoader::ParseConfigurationText(text, tree);
    std::set<std::string> stored;
    JsonConfigurationLoader::VisitLeaves(std::string(), tree, [&](const std::string& key, const std::string& value) {
        if (value != "null")
            stored.insert(key);
    });
    return stored;
}

const char* const Files[] = {
    R"({"Tavrin":{"Application":{"LogLevel":"Debug","LogMaxFileSize":10,"VerboseLogging":true}}})",
    R"({"Tavrin":{"Library":{"Diagnostics":{"EnabledNamespaces":["Tavrin.Library.Net.Ice","Tavrin.Library.Net.Stun"]}}}})",
    R"({"list":[{"x":1,"y":[1,2,{"z":"deep"}]},{"x":2}],"flag":true,"pi":3.14159,"neg":-1e-3})",
    R"([[1,2],[3,[4,5,[6]]],"top"])",
    R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":"eight"}}}}}}},"unicode":"gr\u00fc\u00dfe","esc":"a\"b\\c\/d\n"})",
    R"({"arrays":[[],[[]],[[1]]],"mixed":[1,"two",{"three":3},[4]],"k":"v","n":null,"off":false})",
};

} // namespace

// jq lists the paths of non-null scalar leaves; the store holds exactly those keys
// (plus any empty object or array, which the first filter line leaves out and the
// second adds back).
TEST(JsonConfigurationLoaderPeer, DottedKeysEqualThePathsJqFinds)
{
    const std::string filter =
        Tavrin::Testing::OutsideProgram("jq") +
        " -r '(paths(scalars), paths(. == false), paths((type == \"object\" or type == \"array\") and length == 0))"
        " | map(tostring) | join(\".\")'";
    for (const char* file : Files)
        EXPECT_EQ(Lines(Tavrin::Testing::RunProgram(filter, file)), Stored(file)) << file;
}
