/*
 * Splits a moment into local calendar fields once, in the constructor, and later formats those
 * stored fields. Now() feeds the constructor from the system clock. Both Append methods add to the
 * caller's string without clearing it, so date-time followed by offset makes one stamp.
 */
#include "Utility/Logging/LocalTimeStamp.h"

#include "Utility/Exceptions/TracedException.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

namespace Tavrin {
namespace Utility {

namespace {

void AppendDigits(std::string& out, long value, int width)
{
    char digits[20];
    int n = 0;
    // Digits are collected lowest first and written back in reverse. The loop runs at least once,
    // so 0 gives "0"; 42 at width 6 gives "000042", and a value longer than width is not cut. The
    // value must not be negative.
    do
    {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < static_cast<int>(sizeof(digits)));
    for (int i = n; i < width; ++i)
        out.push_back('0');
    while (n > 0)
        out.push_back(digits[--n]);
}

} // namespace

LocalTimeStamp LocalTimeStamp::Now()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The division drops the rest instead of rounding, so microseconds stay within 0 to 999999 and
    // fit six digits.
    return LocalTimeStamp(now.tv_sec, static_cast<std::int32_t>(now.tv_nsec / 1000));
}

LocalTimeStamp::LocalTimeStamp(std::int64_t secondsSinceEpoch, std::int32_t microseconds)
    : m_microseconds(microseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    struct tm local;
    if (::localtime_r(&seconds, &local) == nullptr)
        ThrowRuntimeException(TAVRIN_SOURCE_LOCATION,
                              boost::system::error_code(errno ? errno : EOVERFLOW, boost::system::system_category()));
    // tm counts years from 1900 and months from 0: 99 and 11 become 1999 and 12.
    m_year = local.tm_year + 1900;
    m_month = local.tm_mon + 1;
    m_day = local.tm_mday;
    m_hour = local.tm_hour;
    m_minute = local.tm_min;
    m_second = local.tm_sec;
    m_utcOffsetSeconds = local.tm_gmtoff;
}

void LocalTimeStamp::AppendDateTime(std::string& out, bool withMicroseconds) const
{
    AppendDigits(out, m_year, 4);
    out.push_back('-');
    AppendDigits(out, m_month, 2);
    out.push_back('-');
    AppendDigits(out, m_day, 2);
    out.push_back('T');
    AppendDigits(out, m_hour, 2);
    out.push_back(':');
    AppendDigits(out, m_minute, 2);
    out.push_back(':');
    AppendDigits(out, m_second, 2);
    if (withMicroseconds)
    {
        out.push_back('.');
        AppendDigits(out, m_microseconds, 6);
    }
}

void LocalTimeStamp::AppendUtcOffset(std::string& out) const
{
    // The sign is written apart because AppendDigits takes no negative value: -12600 seconds
    // becomes 12600, giving "-03:30".
    const std::int64_t magnitude = m_utcOffsetSeconds < 0 ? -m_utcOffsetSeconds : m_utcOffsetSeconds;
    out.push_back(m_utcOffsetSeconds < 0 ? '-' : '+');
    AppendDigits(out, static_cast<long>(magnitude / 3600), 2);
    out.push_back(':');
    AppendDigits(out, static_cast<long>((magnitude / 60) % 60), 2);
}

} // namespace Utility
} // namespace Tavrin
