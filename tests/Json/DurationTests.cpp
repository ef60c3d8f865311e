/*
 * Checks the conversion of duration text such as PT1H to a 64-bit count of seconds. One table
 * pairs accepted texts with exact results; the other tests feed malformed, overlong or overflowing
 * text and expect a FormatException.
 */
#include "Json/Duration.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <string>

using Tavrin::Json::Duration::JsonDurationToSeconds;
using Tavrin::Json::Duration::MaxDurationTextSize;
using Tavrin::Json::Duration::Seconds;
using Tavrin::Utility::FormatException;

namespace {

struct DurationCase
{
    const char* text;
    Seconds seconds;
};

// M means months before the T and minutes after it. A month counts as 2629746 seconds and a year
// as twelve of them, so P1Y2M3DT4H5M6S is 14 months, 36816444, plus 273906 for the days and the
// time.
const DurationCase kAccepted[] = {
    {"PT30S", 30},
    {"PT1H", 3600},
    {"P1D", 86400},
    {"P1M", 2629746},
    {"PT1M", 60},
    {"P1Y", 31556952},
    {"P1Y2M3DT4H5M6S", 37090350},
    {"PT90M", 5400},
    {"P", 0},
    {"PT", 0},
    {"P1DT", 86400},
    {"P0D", 0},
    {"PT000000000000000000000000042S", 42},
    {"PT18446744073709551615S", 18446744073709551615ull},
    // The largest count of months that still fits, and the largest sum.
    {"P7014648591046M", 7014648591046ull * 2629746ull},
    {"P7014648591046MT697299S", 7014648591046ull * 2629746ull + 697299ull},
};

} // namespace

TEST(JsonDurationToSeconds, ConvertsTheAcceptedForms)
{
    for (const DurationCase& c : kAccepted)
        EXPECT_EQ(JsonDurationToSeconds(c.text), c.seconds) << c.text;
}

TEST(JsonDurationToSeconds, RefusesTextOutsideTheForm)
{
    // The last literal is split because a hex escape takes in every hex digit that follows, and D
    // is one.
    const char* refused[] = {"",       "P1W",   "PT1.5S", "pt30s",  "PT30s",  " PT30S", "PT30S ", "PT30S\n",
                             "-PT30S", "P-1D",  "P+1D",   "PT1H2D", "PT1H1D", "T30S",   "30S",    "P1S",
                             "PT1Y",   "P1M1Y", "P1D1M",  "PTT1S",  "P1,5D",  "P1e3D",  "P\xd9\xa3" "D"};
    for (const char* text : refused)
        EXPECT_THROW(JsonDurationToSeconds(text), FormatException) << '"' << text << '"';
}

TEST(JsonDurationToSeconds, RefusesTextLongerThanTheLimit)
{
    // Prefix, zeros and the S come to exactly MaxDurationTextSize. The extra zero below leaves the
    // value at 0, so only the length can cause the refusal.
    const std::string longest = "PT" + std::string(MaxDurationTextSize - 3, '0') + "S";
    EXPECT_EQ(JsonDurationToSeconds(longest), 0u);
    EXPECT_THROW(JsonDurationToSeconds("PT0" + longest.substr(2)), FormatException);
}

// A number too large for 64 bits used to escape as boost::bad_lexical_cast, and an
// overflowing sum used to wrap into a short interval.
TEST(JsonDurationToSeconds, OverflowIsAFormatErrorNotAWrappedNumber)
{
    // Some of these would wrap to small, plausible results: 1537228672809129302 years times 12 is
    // 2^64 + 8, which leaves 8 months, and the minutes in the last entry times 60 leave 44
    // seconds.
    const char* overflowing[] = {
        "PT18446744073709551616S",     // the number itself
        "PT99999999999999999999999S",  // far beyond 64 bits
        "P1537228672809129302Y",       // 12 * years
        "P7014648591047M",             // months * 2629746
        "P7014648591046MT697300S",     // the final sum
        "P213503982334602D",           // 24 * days, then * 3600
        "PT307445734561825861M",       // minutes * 60
    };
    for (const char* text : overflowing)
    {
        try
        {
            JsonDurationToSeconds(text);
            ADD_FAILURE() << text << " was accepted";
        }
        catch (const FormatException&)
        {
        }
        catch (const boost::bad_lexical_cast&)
        {
            ADD_FAILURE() << text << " let bad_lexical_cast escape";
        }
    }
}
