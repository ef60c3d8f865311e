/*
 * Formats fixed instants in fixed time zones and compares the whole text, so local time, fraction
 * and UTC offset are checked together.
 */
#include "Utility/Logging/LocalTimeStamp.h"

#include "Support/ScopedTimeZone.h"

#include <gtest/gtest.h>

using Tavrin::Testing::ScopedTimeZone;
using Tavrin::Utility::LocalTimeStamp;

namespace {

std::string Format(const LocalTimeStamp& stamp, bool withMicroseconds)
{
    std::string text;
    stamp.AppendDateTime(text, withMicroseconds);
    stamp.AppendUtcOffset(text);
    return text;
}

} // namespace

TEST(LocalTimeStamp, WritesLocalTimeAndOffsetInEveryKindOfZone)
{
    // 2024-03-05T14:07:09Z
    const std::int64_t instant = 1709647629;
    // POSIX zone strings count hours west of Greenwich as positive, so "<+0545>-5:45" lies ahead
    // of UTC: 14:07 + 5:45 = 19:52. The +14 row passes midnight into March 6. 4211 microseconds
    // must be padded to .004211.
    const struct
    {
        const char* zone;
        std::int32_t microseconds;
        const char* expected;
    } cases[] = {
        {"UTC0", 4211, "2024-03-05T14:07:09.004211+00:00"},
        {"<+01>-1", 4211, "2024-03-05T15:07:09.004211+01:00"},
        {"<-0330>3:30", 999999, "2024-03-05T10:37:09.999999-03:30"},
        {"<+0545>-5:45", 0, "2024-03-05T19:52:09.000000+05:45"},
        {"<-12>12", 1, "2024-03-05T02:07:09.000001-12:00"},
        {"<+14>-14", 0, "2024-03-06T04:07:09.000000+14:00"},
    };
    for (const auto& c : cases)
    {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(c.expected, Format(LocalTimeStamp(instant, c.microseconds), true)) << c.zone;
    }
}

TEST(LocalTimeStamp, FileStampHasNoFraction)
{
    ScopedTimeZone zone("UTC0");
    // The stamp does carry 123456 microseconds; they must be left out of the text.
    EXPECT_EQ("1970-01-01T00:00:00+00:00", Format(LocalTimeStamp(0, 123456), false));
}
