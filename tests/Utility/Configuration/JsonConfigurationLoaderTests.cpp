/*
 * Checks the path of a JSON configuration file from text to store. Parsing gives a property tree,
 * visiting its leaves gives dotted keys with text values, and the loader puts these in the
 * process-wide ConfigurationManager and logs each one. The flattening and parsing tests use the
 * static steps alone, while the fixture tests load real files and read the recorded log. Each test
 * that stores values has its own key prefix, as the store is never emptied between them.
 */
#include "Utility/Configuration/JsonConfigurationLoader.h"

#include "Utility/Logging/FakeLogWriter.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <utility>
#include <vector>

using namespace Tavrin::Utility;
using Tavrin::Testing::RecordingProducer;
using Tavrin::Testing::TemporaryDirectory;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A list of pairs and not a map, so that order and repeated keys can be compared.
typedef std::vector<std::pair<std::string, std::string>> Leaves;

Leaves LeavesOf(const std::string& text)
{
    boost::property_tree::ptree tree;
    JsonConfigurationLoader::ParseConfigurationText(text, tree);
    Leaves leaves;
    JsonConfigurationLoader::VisitLeaves(std::string(), tree, [&](const std::string& key, const std::string& value) {
        leaves.emplace_back(key, value);
    });
    return leaves;
}

// The order of the members matters: the logger is built from the producer and the loader from the
// logger.
struct LoaderFixture : testing::Test
{
    boost::shared_ptr<RecordingProducer> producer = boost::make_shared<RecordingProducer>();
    Logger logger{producer};
    JsonConfigurationLoader loader{&logger};
    TemporaryDirectory folder;

    // Writes in binary mode so that the bytes under test, including invalid UTF-8, reach the file
    // unchanged.
    boost::filesystem::path Write(const std::string& content)
    {
        const boost::filesystem::path path = folder.Path() / "Tavrin.Corvath.config";
        std::ofstream(path.string(), std::ios::binary) << content;
        return path;
    }

    // Gives the recorded lines without their prefix, cutting after the first "] ". The messages
    // contain that sequence themselves, after "[ConfigFile", so only the first one may be used.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const std::string& line : producer->lines)
            texts.push_back(line.substr(line.find("] ") + 2));
        return texts;
    }

    // TryGet leaves the variable alone when the key is missing, so "(absent)" tells a missing key
    // from one with an empty value.
    static std::string Get(const std::string& key)
    {
        std::string value = "(absent)";
        ConfigurationManager::Instance()->TryGet(key, value);
        return value;
    }
};

struct FlattenCase
{
    const char* text;
    Leaves leaves;
};

// Carries no state; it only ties the table of cases to the test.
class JsonConfigurationFlattening : public testing::TestWithParam<FlattenCase>
{
};

} // namespace

TEST_P(JsonConfigurationFlattening, GivesTheDottedKeysInDocumentOrder)
{
    EXPECT_EQ(GetParam().leaves, LeavesOf(GetParam().text));
}

// Array elements are keyed by their position, so the second x in "list" is list.1.x. Numbers keep
// their spelling, as 2.50 and 1E+3 show. An empty object or array below a key gives that key with
// an empty value, just like an empty string, but an empty document has no key and gives nothing.
// Comment marks inside strings are ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonConfigurationFlattening,
    testing::Values(
        FlattenCase{R"({"Tavrin":{"Application":{"LogLevel":"Debug"}}})", {{"Tavrin.Application.LogLevel", "Debug"}}},
        FlattenCase{R"({"Tavrin":{"Library":{"Diagnostics":{"EnabledNamespaces":["a","b"]}}}})",
                    {{"Tavrin.Library.Diagnostics.EnabledNamespaces.0", "a"},
                     {"Tavrin.Library.Diagnostics.EnabledNamespaces.1", "b"}}},
        FlattenCase{R"({"list":[{"x":1},{"x":2.50}]})", {{"list.0.x", "1"}, {"list.1.x", "2.50"}}},
        FlattenCase{R"([[1,2],[3]])", {{"0.0", "1"}, {"0.1", "2"}, {"1.0", "3"}}},
        FlattenCase{R"({"n":null,"t":true,"f":false,"e":1E+3})", {{"n", "null"}, {"t", "true"}, {"f", "false"}, {"e", "1E+3"}}},
        FlattenCase{R"({"o":{},"a":[],"s":""})", {{"o", ""}, {"a", ""}, {"s", ""}}},
        FlattenCase{R"({"a.b":1,"a":{"b":2}})", {{"a.b", "1"}, {"a.b", "2"}}},
        // The counter belongs to one array: an object member between elements does not count.
        FlattenCase{R"({"m":[{"k":[5,6]},7]})", {{"m.0.k.0", "5"}, {"m.0.k.1", "6"}, {"m.1", "7"}}},
        FlattenCase{"// leading\n{ /* block\n over lines */ \"k\": \"a//b /*c*/\", // tail\n \"q\":\"\\\"//\"}",
                    {{"k", "a//b /*c*/"}, {"q", "\"//"}}},
        FlattenCase{R"({"u":"gr\u00fc\u00dfe"})", {{"u", "gr\xc3\xbc\xc3\x9f" "e"}}},
        FlattenCase{"{}", {}}));

TEST(JsonConfigurationParsing, RefusesWhatTheFileRulesForbid)
{
    // One level more than the limit, while the text after it goes exactly to the limit and must
    // still parse.
    const std::string deep = std::string(JsonConfigurationLoader::MaxNestingDepth + 1, '[') +
                             std::string(JsonConfigurationLoader::MaxNestingDepth + 1, ']');
    const std::string deepest = std::string(JsonConfigurationLoader::MaxNestingDepth, '[') +
                                std::string(JsonConfigurationLoader::MaxNestingDepth, ']');
    // Apart from its length this is a valid empty array. The brackets take it two bytes over the
    // limit, so only the size check can refuse it.
    const std::string tooLarge = "[" + std::string(JsonConfigurationLoader::MaxFileBytes, ' ') + "]";
    for (const std::string& text : {std::string("{\"a\":1,}"), std::string("{\"a\":1"), std::string("5"),
                                    std::string("\"text\""), std::string(""), std::string("  // only\n"),
                                    std::string("{} x"), std::string("{}{}"), std::string("{\"a\":1} /* open"),
                                    std::string("{\"a\":\"\\q\"}"), std::string("[1,]"), deep, tooLarge})
    {
        boost::property_tree::ptree tree;
        // Besides syntax errors this covers a bare value at the top, a text with nothing but a
        // comment, anything after the closing brace and an unclosed comment.
        EXPECT_THROW(JsonConfigurationLoader::ParseConfigurationText(text, tree), std::runtime_error)
            << text.substr(0, 40);
    }
    // The innermost empty array is the single leaf. With three levels, [[[]]], it would have the
    // key 0.0 and an empty value.
    EXPECT_EQ(1u, LeavesOf(deepest).size());
}

TEST_F(LoaderFixture, StoresTheLeavesAndLogsEachWithSecretValuesMasked)
{
    // The tree holds null and the string "null" as the same text, so neither n nor s is stored.
    // The key d comes twice to show which value wins.
    Write(R"({"LoaderA":{"Level":"Debug","Password":"two words","ApiKey":"k1","n":null,"s":"null","d":1,"d":2}})");
    loader.LoadJsonConfigurationFile(folder.Path() / "Tavrin.Corvath.config");
    EXPECT_EQ("Debug", Get("LoaderA.Level"));
    // Masking concerns the log only; the store gets the real value.
    EXPECT_EQ("two words", Get("LoaderA.Password"));
    EXPECT_EQ("(absent)", Get("LoaderA.n"));
    EXPECT_EQ("(absent)", Get("LoaderA.s"));
    EXPECT_EQ("2", Get("LoaderA.d"));
    // Every leaf is logged in document order, including the nulls that are not stored and both
    // values of d.
    EXPECT_THAT(Texts(), ElementsAre("[ConfigFile] LoaderA.Level=Debug", "[ConfigFile] LoaderA.Password=XXX",
                                     "[ConfigFile] LoaderA.ApiKey=XXX", "[ConfigFile] LoaderA.n=null",
                                     "[ConfigFile] LoaderA.s=null", "[ConfigFile] LoaderA.d=1",
                                     "[ConfigFile] LoaderA.d=2"));
}

TEST_F(LoaderFixture, MissingFileOrFolderIsIgnoredSilently)
{
    loader.LoadJsonConfigurationFile(folder.Path() / "absent.config");
    // The folder itself is passed as if it were the file.
    loader.LoadJsonConfigurationFile(folder.Path());
    EXPECT_TRUE(producer->lines.empty());
}

TEST_F(LoaderFixture, BrokenFileIsLoggedOnceAndStoresNothingNotEvenTheKeysBeforeTheError)
{
    // The error is the comma after the second value, so "first" has been read in full by then. It
    // must still not be stored, which means storing has to wait until the whole text has parsed.
    const boost::filesystem::path path = Write("{\"LoaderB\":{\"first\":1, \"second\":2,}}");
    EXPECT_NO_THROW(loader.LoadJsonConfigurationFile(path));
    EXPECT_EQ("(absent)", Get("LoaderB.first"));
    ASSERT_EQ(1u, producer->lines.size());
    EXPECT_EQ(LogLevel::Error, producer->levels[0]);
    // The path ends the first line of the message; the details follow after the line break.
    EXPECT_THAT(Texts()[0], testing::StartsWith("Failed to load JSON configuration file " + path.string() + "\n"));
}

TEST_F(LoaderFixture, InvalidUtf8IsAFormatErrorAndStoresNothing)
{
    // The bad byte sits between two good values. The store would refuse it by itself, but by then
    // "good" would be in, so the text has to be checked before the first value is stored.
    Write("{\"LoaderC\":{\"good\":\"1\",\"bad\":\"\xff\",\"after\":\"3\"}}");
    EXPECT_NO_THROW(loader.LoadJsonConfigurationFile(folder.Path() / "Tavrin.Corvath.config"));
    EXPECT_EQ("(absent)", Get("LoaderC.good"));
    ASSERT_EQ(1u, producer->lines.size());
    EXPECT_EQ(LogLevel::Error, producer->levels[0]);
}

TEST(JsonConfigurationSecrets, SecretLookingKeysAreRecognisedInAnyLetterCase)
{
    // The telling word may be part of a longer name, as in clientSecret, or stand before the last
    // component, as in auth.TOKEN.0, so elements of an array of secrets are masked too.
    for (const char* key : {"a.Password", "DB.PWD", "Tavrin.Net.ApiKey", "x.clientSecret", "auth.TOKEN.0"})
        EXPECT_TRUE(JsonConfigurationLoader::IsSecretKey(key)) << key;
    for (const char* key : {"Tavrin.Application.LogLevel", "Tavrin.Library.Diagnostics.EnabledNamespaces.0"})
        EXPECT_FALSE(JsonConfigurationLoader::IsSecretKey(key)) << key;
}
