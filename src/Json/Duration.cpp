#include "Json/Duration.h"

#include "Utility/Exceptions/TracedException.h"

#include <boost/regex.hpp>

namespace Tavrin {
namespace Json {
namespace Duration {

namespace {

const boost::regex& DurationExpression()
{
    // Compiled once and only read afterwards, so that any thread may match with it.
    static const boost::regex expression(
        "^P(?:(\\d+)Y)?(?:(\\d+)M)?(?:(\\d+)D)?(?:T(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+)S)?)?$");
    return expression;
}

// Arithmetic that refuses to wrap: a wrapped interval would be a tiny one.
Seconds Multiply(Seconds a, Seconds b)
{
    Seconds result;
    if (__builtin_mul_overflow(a, b, &result))
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    return result;
}

Seconds Add(Seconds a, Seconds b)
{
    Seconds result;
    if (__builtin_add_overflow(a, b, &result))
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    return result;
}

// The number of a group the expression matched (digits only), 0 for a group it did not.
Seconds GroupValue(const boost::ssub_match& group)
{
    Seconds value = 0;
    if (!group.matched)
        return value;
    for (auto it = group.first; it != group.second; ++it)
    {
        // \d follows the regex traits' locale; only ASCII digits are numbers here.
        if (*it < '0' || *it > '9')
            Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);
        value = Add(Multiply(value, 10), static_cast<Seconds>(*it - '0'));
    }
    return value;
}

} // namespace

Seconds JsonDurationToSeconds(const std::string& text)
{
    if (text.size() > MaxDurationTextSize)
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);

    boost::smatch match;
    if (!boost::regex_match(text, match, DurationExpression()))
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);

    const Seconds years = GroupValue(match[1]);
    const Seconds months = GroupValue(match[2]);
    const Seconds days = GroupValue(match[3]);
    const Seconds hours = GroupValue(match[4]);
    const Seconds minutes = GroupValue(match[5]);
    const Seconds seconds = GroupValue(match[6]);

    const Seconds allMonths = Add(Multiply(12, years), months);
    const Seconds clockSeconds = Add(Multiply(Add(Multiply(Add(Multiply(24, days), hours), 60), minutes), 60), seconds);
    return Add(Multiply(allMonths, 2629746), clockSeconds);
}

} // namespace Duration
} // namespace Json
} // namespace Tavrin
