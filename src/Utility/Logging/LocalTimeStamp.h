#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

// One instant of the system clock in local time, as the log lines and the log file
// names write it.
class LocalTimeStamp
{
public:
    // Reads the clock once (microsecond resolution) and converts that instant to
    // local time with the process's time zone.
    static LocalTimeStamp Now();

    // From seconds and microseconds since the epoch.
    LocalTimeStamp(std::int64_t secondsSinceEpoch, std::int32_t microseconds);

    // "%Y-%m-%dT%H:%M:%S" and, when asked, "." and six digits of microseconds.
    void AppendDateTime(std::string& out, bool withMicroseconds) const;

    // The UTC offset (local minus UTC): sign, two-digit hours, ":", two-digit minutes;
    // "+" also for UTC itself, hours and minutes as magnitudes (-03:30, +05:45).
    void AppendUtcOffset(std::string& out) const;

    std::int64_t GetUtcOffsetSeconds() const { return m_utcOffsetSeconds; }

private:
    int m_year;
    int m_month;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
    std::int32_t m_microseconds;
    std::int64_t m_utcOffsetSeconds;
};

} // namespace Utility
} // namespace Tavrin
