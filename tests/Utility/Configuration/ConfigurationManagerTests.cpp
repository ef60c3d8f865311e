/*
 * Checks the key and value store: texts go in through Set and come out converted to the type asked
 * for. The store is one object for the whole process, so values outlive the test that set them and
 * tests use keys of their own. A missing key gives the caller's default, whereas a value that is
 * present but does not convert throws, with the conversion error nested inside.
 */
#include "Utility/Configuration/ConfigurationManager.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>

#include <thread>
#include <vector>

using Tavrin::Utility::ConfigurationErrorsException;
using Tavrin::Utility::ConfigurationManager;
using Tavrin::Utility::StringConversionException;

namespace {

ConfigurationManager& Store()
{
    return *ConfigurationManager::Instance();
}

// A key of its own for each use, so that cases do not see each other's values.
std::string Key(const std::string& value)
{
    static int n = 0;
    const std::string key = "Test.Store." + std::to_string(++n);
    Store().Set(key, value);
    return key;
}

// Expects the text to be refused as a T and the cause to be kept: the nested exception is thrown
// again to find out its type. The default passed in must not hide a value that fails to convert.
template <typename T>
void ExpectFails(const std::string& text)
{
    try
    {
        Store().InternalGet<T>(Key(text), T());
        ADD_FAILURE() << "\"" << text << "\" converted";
    }
    catch (const ConfigurationErrorsException& e)
    {
        const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
        ASSERT_NE(nullptr, nested);
        EXPECT_THROW(boost::rethrow_exception(*nested), boost::bad_lexical_cast);
    }
}

} // namespace

TEST(ConfigurationManager, AbsentKeyGivesTheDefaultWithoutError)
{
    EXPECT_EQ(5, Store().InternalGet<int>("Test.Store.Absent", 5));
    EXPECT_TRUE(Store().InternalGet("Test.Store.Absent", true));
    EXPECT_EQ("d", Store().InternalGet<std::string>("Test.Store.Absent", "d"));
    EXPECT_EQ(L"w", Store().InternalGet("Test.Store.Absent", L"w"));
    std::string untouched = "kept";
    // TryGet reports absence by its result and leaves the caller's variable alone.
    EXPECT_FALSE(Store().TryGet("Test.Store.Absent", untouched));
    EXPECT_EQ("kept", untouched);
}

TEST(ConfigurationManager, NumbersConvertAsLexicalCastDoes)
{
    EXPECT_EQ(7, Store().InternalGet<int>(Key("+7"), 0));
    EXPECT_EQ(-12, Store().InternalGet<int>(Key("-12"), 0));
    // A minus sign is accepted for unsigned types and wraps around, so -1 becomes 2^32 - 1.
    EXPECT_EQ(4294967295u, Store().InternalGet<unsigned int>(Key("-1"), 0u));
    EXPECT_EQ(2147483648L, Store().InternalGet<long>(Key("2147483648"), 0L));
    EXPECT_EQ(18446744073709551615ULL, Store().InternalGet<unsigned long long>(Key("18446744073709551615"), 0ULL));
    EXPECT_DOUBLE_EQ(2.5, Store().InternalGet<double>(Key("2.5"), 0.0));
    // Spaces, units, hex and fractions are refused, as the whole text must be a decimal integer.
    // 2147483648 is one more than a 32-bit int holds, though it converted to long above.
    for (const char* text : {"", " 7", "7 ", "30s", "2147483648", "0x10", "1.5"})
        ExpectFails<int>(text);
    ExpectFails<unsigned long>("");
    ExpectFails<double>("abc");
}

TEST(ConfigurationManager, BooleanRule)
{
    // Besides the words, a number equal to 1 or 0 is accepted, with sign or leading zeros. Each
    // default is the opposite of the expected result, so falling back to it would fail.
    for (const char* text : {"TRUE", "True", "true", "1", "01", "+1"})
        EXPECT_TRUE(Store().InternalGet(Key(text), false)) << text;
    for (const char* text : {"FALSE", "false", "0", "-0", "00"})
        EXPECT_FALSE(Store().InternalGet(Key(text), true)) << text;
    for (const char* text : {"yes", "on", " 1", "", "2"})
        EXPECT_THROW(Store().InternalGet(Key(text), false), ConfigurationErrorsException) << text;
    // Naming the type explicitly must follow the same rule; a plain lexical cast to bool would
    // refuse the word "true".
    EXPECT_TRUE(Store().InternalGet<bool>(Key("true"), false));
}

TEST(ConfigurationManager, StringsRoundTripAndEmptyIsAValue)
{
    // A key set to an empty text is present, so the default is not used.
    EXPECT_EQ("", Store().InternalGet<std::string>(Key(""), "default"));
    EXPECT_EQ(L"gr\u00fc\u00dfe", Store().InternalGet<std::wstring>(Key("gr\xc3\xbc\xc3\x9f" "e"), L""));
    // Narrow text must be valid UTF-8. The refused Set leaves no entry behind, as the lookup below
    // shows.
    EXPECT_THROW(Store().Set("Test.Store.Bad", std::string("\xff")), StringConversionException);
    std::string value;
    EXPECT_FALSE(Store().TryGet("Test.Store.Bad", value));
}

TEST(ConfigurationManager, LaterSetWinsAndKeysAreExactAndCaseSensitive)
{
    Store().Set("Test.Store.Case", "first");
    Store().Set("Test.Store.Case", std::wstring(L"second"));
    Store().Set("test.store.case", "other");
    EXPECT_EQ("second", Store().InternalGet<std::string>("Test.Store.Case", ""));
    EXPECT_EQ("other", Store().InternalGet<std::string>("test.store.case", ""));
    // The trailing space makes this another key; keys are not trimmed.
    EXPECT_EQ("absent", Store().InternalGet<std::string>("Test.Store.Case ", "absent"));
}

TEST(ConfigurationManager, TypedSetStoresLexicalCastText)
{
    Store().Set("Test.Store.Bool", true);
    Store().Set("Test.Store.Int", 42);
    // A bool is stored as "1", not "true", which the boolean rule reads back as true.
    EXPECT_EQ("1", Store().InternalGet<std::string>("Test.Store.Bool", ""));
    EXPECT_EQ(42, Store().InternalGet<int>("Test.Store.Int", 0));
}

TEST(ConfigurationManager, ConcurrentReadersAndWritersSeeWholeValues)
{
    // Four threads write and read one key. The values run from 0 to 3499, so a number outside 0 to
    // 3999 could not have been stored whole.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
            {
                Store().Set("Test.Store.Shared", std::to_string(t * 1000 + i));
                // Another thread may have written in between, so only the range can be checked,
                // not the thread's own value. The default -1 would fail the check, which shows
                // that the key never seems absent.
                const int value = Store().InternalGet<int>("Test.Store.Shared", -1);
                EXPECT_GE(value, 0);
                EXPECT_LT(value, 4000);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}
