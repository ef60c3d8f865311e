/*
 * Pins down what the JSON reader accepts and the exact bytes the writer produces. Reading allows
 * comments and a root of any type, but malformed, too deep or too long input must end in a
 * SerializationException. Writing gives one compact line, and the last test joins the two
 * directions.
 */
#include "Json/JsonText.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Json::JsonToString;
using Tavrin::Json::MaxJsonTextSize;
using Tavrin::Json::StringToJson;
using Tavrin::Utility::SerializationException;

TEST(StringToJson, ParsesDocumentsWithCommentsAndAnyRoot)
{
    const Json::Value object = StringToJson("// tracker reply\n{ \"peers\": [\"a\", \"b\"], /* s */ \"n\": 3 }\n");
    ASSERT_TRUE(object.isObject());
    EXPECT_EQ(object["peers"][1].asString(), "b");
    EXPECT_EQ(object["n"].asInt(), 3);

    EXPECT_EQ(StringToJson("42").asInt(), 42);
    EXPECT_EQ(StringToJson("\"text\"").asString(), "text");
    EXPECT_TRUE(StringToJson("null").isNull());
    // The largest unsigned 64-bit number must survive exactly, which a detour through double would
    // not allow.
    EXPECT_EQ(StringToJson("18446744073709551615").asUInt64(), 18446744073709551615ull);
    EXPECT_EQ(StringToJson("\"h\\u00e9\"").asString(), "h\xc3\xa9");
}

TEST(StringToJson, RefusesTextThatIsNotOneJsonDocument)
{
    // Among these are trailing commas, a second root, a number beyond the range of double, a lone
    // surrogate and a byte order mark.
    const char* refused[] = {
        "",          "   ",        "{",           "{\"a\":1",     "[1,]",       "{\"a\":1,}", "[1 2]",
        "{} x",      "1 2",        "'a'",         "{1:2}",        "nan",        "1e999",      "[1e]",
        "\"\\ud800\"", "\"unterminated", "/* open comment", "\xEF\xBB\xBF{}", "{\"a\" 1}",
    };
    for (const char* text : refused)
        EXPECT_THROW(StringToJson(text), SerializationException) << '"' << text << '"';
}

TEST(StringToJson, DeepNestingIsASerializationErrorNotAJsoncppException)
{
    // EXPECT_THROW accepts only the named type, so jsoncpp's own nesting exception fails the test
    // if it gets through untranslated.
    EXPECT_NO_THROW(StringToJson(std::string(500, '[') + std::string(500, ']')));
    EXPECT_THROW(StringToJson(std::string(5000, '[') + std::string(5000, ']')), SerializationException);
}

TEST(StringToJson, RefusesTextLongerThanTheLimit)
{
    // With its two quotes the text is MaxJsonTextSize + 1 long. Erasing one letter brings it to
    // the limit itself.
    std::string text = "\"" + std::string(MaxJsonTextSize - 1, 'a') + "\"";
    EXPECT_THROW(StringToJson(text), SerializationException);
    text.erase(1, 1);
    EXPECT_EQ(StringToJson(text).asString().size(), MaxJsonTextSize - 2);
}

TEST(JsonToString, WritesCompactTextWithAFinalLineBreak)
{
    Json::Value object;
    object["a"] = 1;
    EXPECT_EQ(JsonToString(object), "{\"a\":1}\n");

    // Members are set out of order because the output lists them by key. The first append turns
    // the new, null list member into an array.
    Json::Value value;
    value["z"] = Json::Value(Json::arrayValue);
    value["b"] = 1.5;
    value["a"] = Json::Value();
    value["m"] = Json::Value(Json::objectValue);
    value["list"].append(true);
    value["list"].append(-7);
    value["list"].append("x\"\\\n\x01");
    value["list"].append(object);
    value["big"] = Json::UInt64(18446744073709551615ull);
    value["a"].setComment(std::string("// dropped"), Json::commentBefore);
    EXPECT_EQ(JsonToString(value), "{\"a\":null,\"b\":1.5,\"big\":18446744073709551615,"
                                   "\"list\":[true,-7,\"x\\\"\\\\\\n\\u0001\",{\"a\":1}],\"m\":{},\"z\":[]}\n");
}

// jsoncpp 1.9's FastWriter writes non-ASCII text as \u escapes; the stored and sent
// texts have always carried it as UTF-8.
TEST(JsonToString, WritesNonAsciiTextAsUtf8NotEscapes)
{
    Json::Value value;
    value["name"] = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80";
    EXPECT_EQ(JsonToString(value), "{\"name\":\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"}\n");
}

TEST(JsonToString, LongArraysStayOnOneLine)
{
    Json::Value list(Json::arrayValue);
    std::string expected = "[";
    for (int i = 0; i < 40; ++i)
    {
        list.append(i);
        expected += (i ? "," : "") + std::to_string(i);
    }
    EXPECT_EQ(JsonToString(list), expected + "]\n");
}

TEST(JsonText, RoundTripsItsOwnText)
{
    // Equality needs text already in the writer's form: sorted keys, no spaces, a final line
    // break, and 2.25, which binary floating point holds exactly. The escaped zero character shows
    // that a string is not cut there.
    const std::string text = "{\"a\":[1,2.25,\"\xc3\xa9\",null,{\"b\":false}],\"c\":\"\\u0000x\"}\n";
    EXPECT_EQ(JsonToString(StringToJson(text)), text);
}
