/*
 * Tests a logger by way of a recording producer that keeps the finished lines and their levels,
 * and calls its static prefix and masking functions directly. Masking is checked twice, with
 * hand-picked cases and against a regular expression on random texts. The namespace tests share
 * one configuration instance, so each sets its key before its logger first reads it. They rely on
 * IsEnabled testing the producer's level first and loading the configured names only after that.
 */
#include "Utility/Logging/Logger.h"

#include "Utility/Logging/FakeLogWriter.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <random>
#include <regex>
#include <stdexcept>

using namespace Tavrin::Utility;
using Tavrin::Testing::RecordingProducer;

namespace {

// "[I2024-03-05T14:07:09.004211+01:00 0x7f3a12c4e700] "
const std::regex PrefixShape(R"(\[[FEID]\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d (?: {0,2})0x[0-9a-f]+\] )");

struct LoggerFixture : testing::Test
{
    // Declared before the logger, which is built from it: members are initialized in declaration
    // order.
    boost::shared_ptr<RecordingProducer> producer = boost::make_shared<RecordingProducer>();
    Logger logger{producer};

    std::string TextOf(std::size_t i) const
    {
        // at() throws if fewer lines were recorded, so a missing line fails the test instead of
        // reading past the end.
        const std::string& line = producer->lines.at(i);
        // The first "] " ends the prefix; a later one in the message is kept.
        return line.substr(line.find("] ") + 2);
    }
};

} // namespace

TEST_F(LoggerFixture, PrefixCarriesLevelLetterTimeOffsetAndThread)
{
    const struct
    {
        LogLevel level;
        const char* start;
    } cases[] = {{LogLevel::Fatal, "[F"}, {LogLevel::Error, "[E"}, {LogLevel::Info, "[I"}, {LogLevel::Debug, "[D"}};
    for (const auto& c : cases)
    {
        const std::string prefix = Logger::FormatPrefix(c.level);
        EXPECT_EQ(c.start, prefix.substr(0, 2));
        EXPECT_TRUE(std::regex_match(prefix, PrefixShape)) << prefix;
    }
}

// The exception's text looks like a password on purpose: it must come through unchanged, which
// shows that masking is applied to the caller's text before the description is added on a new
// line. The second call also covers wide text, which is recorded narrow.
TEST_F(LoggerFixture, ExceptionAndErrorCodeDescriptionsFollowTheMaskedTextUnmasked)
{
    logger.Log(LogLevel::Error, std::runtime_error("password=abc"), std::string("failed pwd=x"));
    logger.Log(LogLevel::Error, boost::system::error_code(ECONNREFUSED, boost::system::system_category()),
               std::wstring(L"connect password=y"));
    EXPECT_EQ("failed pwd=XXX\npassword=abc", TextOf(0));
    EXPECT_EQ("connect password=XXX\n" +
                  boost::system::error_code(ECONNREFUSED, boost::system::system_category()).message() + " (system:" +
                  std::to_string(ECONNREFUSED) + ")",
              TextOf(1));
}

// The producer's level is below Debug, yet the line is recorded. Filtering is left to callers, who
// must ask IsEnabled first.
TEST_F(LoggerFixture, LogFormatsEveryCallWithoutALevelTestOfItsOwn)
{
    producer->enabledLevel = 1;
    logger.Log(LogLevel::Debug, std::string("x"));
    ASSERT_EQ(1u, producer->lines.size());
    EXPECT_EQ(LogLevel::Debug, producer->levels[0]);
}

struct MaskCase
{
    const char* text;
    const char* masked;
};

class LoggerMasking : public testing::TestWithParam<MaskCase>
{
};

TEST_P(LoggerMasking, ReplacesPasswordValues)
{
    EXPECT_EQ(GetParam().masked, Logger::MaskPasswords(GetParam().text));
}

// "userpwd" shows that a keyword may end a longer word, while "passwords" shows that a letter
// right after it prevents a match. Any run of separators will do, so in "password-key-x" the first
// dash separates and "key-x" is the value. Up to two trailing '=' belong to an unquoted value, as
// in "ab+c/9==". A quote that is never closed hides everything to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerMasking,
    testing::Values(MaskCase{"password=ab+c/9==", "password=XXX"},
                    MaskCase{"PWD: secret rest", "PWD: XXX rest"},
                    MaskCase{"userpwd=hunter2", "userpwd=XXX"},
                    MaskCase{"passwords=abc", "passwords=abc"},
                    MaskCase{"the password=", "the password="},
                    MaskCase{"password=a pwd=b", "password=XXX pwd=XXX"},
                    MaskCase{"password-key-x", "password-XXX"},
                    // A quoted value goes whole, blanks and all.
                    MaskCase{"password=\"two words\" next", "password=\"XXX\" next"},
                    MaskCase{"{\"Password\":\"a b c\"}", "{\"Password\":\"XXX\"}"},
                    MaskCase{"pwd = 'x y", "pwd = 'XXX"},
                    MaskCase{"nothing to hide", "nothing to hide"}));

namespace {

// The masking rule written as the regular expression it stands for.
std::string MaskWithRegularExpression(const std::string& text)
{
    // The quoted form is tried first; otherwise the second form would take the quote as a
    // separator and hide only the first word. A quoted value may be empty, so password="" becomes
    // password="XXX". Being static, the expression is compiled once for all rounds.
    static const boost::regex expression(
        "(?<QUOTEDPREAMBLE>(?:password|pwd)[\"']?\\s*[:=]\\s*(?<QUOTE>[\"']))(?:(?!\\k<QUOTE>).)*"
        "|(?<PREAMBLE>(?:password|pwd)[^\\w+/]+)(?<PASSWORD>[\\w+/-]+={0,2})",
        boost::regex::perl | boost::regex::icase);
    std::string result;
    // Marks how far the input has been dealt with; text between two matches is copied from here
    // unchanged.
    std::string::const_iterator copied = text.begin();
    for (boost::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it)
    {
        const boost::smatch& match = *it;
        result.append(copied, match[0].first);
        // Just one of the two preambles takes part in a match, and it is put back as written, with
        // its original case, blanks and opening quote.
        const auto& kept = match["QUOTEDPREAMBLE"].matched ? match["QUOTEDPREAMBLE"] : match["PREAMBLE"];
        result.append(kept.first, kept.second);
        result += "XXX";
        copied = match[0].second;
    }
    // Copies what follows the last match, or the whole text if nothing matched.
    result.append(copied, text.end());
    return result;
}

} // namespace

TEST(LoggerMaskingRule, AgreesWithTheRegularExpressionOnSeededRandomTexts)
{
    // Holds the keywords' letters in both cases, separators, quotes, whitespace, characters
    // allowed in values, and the two UTF-8 bytes of an accented letter to test bytes above 0x7F.
    const std::string alphabet = "passwordPASSWORDpwdPWD=:\"' \t\n-+/_x1\xc3\xa9";
    // The fixed seed makes every run test the same texts, so a failure can be repeated.
    std::mt19937 random(20240305);
    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        const std::size_t length = random() % 24;
        for (std::size_t i = 0; i < length; ++i)
        {
            // Whole keywords now and then, so that matches are common.
            const unsigned pick = random() % 40;
            if (pick == 0)
                text += "password";
            else if (pick == 1)
                text += "pWd";
            else
                text.push_back(alphabet[random() % alphabet.size()]);
        }
        ASSERT_EQ(MaskWithRegularExpression(text), Logger::MaskPasswords(text)) << text;
    }
}

TEST(LoggerNamespaces, ConfiguredPiecesAreTrimmedOnceAndEnableNamespaceStillAdds)
{
    // The pieces have outer blanks, one is blank altogether, and two differ only in case.
    ConfigurationManager::Instance()->Set("Tavrin.Library.Diagnostics.EnabledNamespaces",
                                          std::string(" Tavrin.A | |tavrin.b|Tavrin.B  "));
    auto producer = boost::make_shared<RecordingProducer>();
    Logger logger(producer);
    EXPECT_FALSE(logger.IsEnabled("Tavrin.C", LogLevel::Fatal));
    EXPECT_TRUE(logger.IsEnabled("Tavrin.A", LogLevel::Debug));
    EXPECT_TRUE(logger.IsEnabled("tavrin.b", LogLevel::Debug));
    EXPECT_TRUE(logger.IsEnabled("Tavrin.B", LogLevel::Debug));
    // Names are compared with case: "Tavrin.A" is enabled, "tavrin.a" is not.
    EXPECT_FALSE(logger.IsEnabled("tavrin.a", LogLevel::Debug));
    // The blank piece must be dropped, not kept as an empty name.
    EXPECT_FALSE(logger.IsEnabled("", LogLevel::Debug));

    ConfigurationManager::Instance()->Set("Tavrin.Library.Diagnostics.EnabledNamespaces", std::string("Tavrin.C"));
    // The logger read the list at its first successful level test, so a later change to the key
    // doesn't reach it.
    EXPECT_FALSE(logger.IsEnabled("Tavrin.C", LogLevel::Debug));
    logger.EnableNamespace("Tavrin.C");
    EXPECT_TRUE(logger.IsEnabled("Tavrin.C", LogLevel::Debug));

    // An enabled namespace doesn't override the producer's level.
    producer->enabledLevel = 2;
    EXPECT_FALSE(logger.IsEnabled("Tavrin.A", LogLevel::Info));
}

TEST(LoggerNamespaces, NothingIsLoadedWhileTheLevelFailsAndAFailedLoadIsTriedAgain)
{
    const char* const key = "Tavrin.Library.Diagnostics.EnabledNamespaces";
    auto producer = boost::make_shared<RecordingProducer>();
    producer->enabledLevel = 0;
    Logger logger(producer);
    // A lone surrogate cannot be narrowed: reading the key throws.
    ConfigurationManager::Instance()->Set(key, std::wstring(1, static_cast<wchar_t>(0xD800)));
    // Returning false instead of throwing proves that the unreadable key wasn't touched.
    EXPECT_FALSE(logger.IsEnabled("Late", LogLevel::Fatal));
    producer->enabledLevel = 4;
    EXPECT_THROW(logger.IsEnabled("Late", LogLevel::Fatal), std::exception);
    ConfigurationManager::Instance()->Set(key, std::string("Late"));
    // The failed load must not have been remembered as done, or this would find an empty list.
    EXPECT_TRUE(logger.IsEnabled("Late", LogLevel::Fatal));
}
