/*
 * Cross-checks the logger's local time and zone offset with a separate program, in UTC and in
 * zones with half-hour and quarter-hour offsets on either side of it.
 */
#include "Utility/Logging/Logger.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/ScopedTimeZone.h"

#include <gtest/gtest.h>

using Tavrin::Testing::OutsideProgram;
using Tavrin::Testing::RunProgram;
using Tavrin::Testing::ScopedTimeZone;
using Tavrin::Utility::Logger;
using Tavrin::Utility::LogLevel;

namespace {

std::string DateNow()
{
    std::string text = RunProgram(OutsideProgram("date") + " +%Y-%m-%dT%H:%M:%S.%6N%:z");
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// The prefix's time is what date(1) writes for the same zone, taken between two runs of it.
TEST(LoggerPeer, PrefixTimeMatchesDateInThreeZones)
{
    // POSIX zone strings count west as positive, so "3:30" means an offset of -03:30.
    for (const char* zoneText : {"UTC0", "<-0330>3:30", "<+0545>-5:45"})
    {
        ScopedTimeZone zone(zoneText);
        const std::string before = DateNow();
        const std::string prefix = Logger::FormatPrefix(LogLevel::Info);
        const std::string after = DateNow();
        // Date and time with microseconds take 26 characters and the offset 6.
        ASSERT_EQ(32u, before.size()) << before;
        ASSERT_GE(prefix.size(), 34u);
        EXPECT_EQ("[I", prefix.substr(0, 2));
        const std::string stamp = prefix.substr(2, 32);
        // The offsets must be equal first: only then does comparing the strings below order them
        // by time.
        EXPECT_EQ(before.substr(26), stamp.substr(26)) << zoneText;
        EXPECT_LE(before, stamp) << zoneText;
        EXPECT_LE(stamp, after) << zoneText;
        EXPECT_EQ(' ', prefix[34]);
    }
}
