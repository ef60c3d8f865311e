#pragma once

// ISO-8601 durations as services send them (a tracker's update interval).

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Json {
namespace Duration {

// A count of whole seconds.
typedef std::uint64_t Seconds;

// The longest duration text accepted; no sound duration comes near it.
constexpr std::size_t MaxDurationTextSize = 256;

// The whole seconds of a duration of the form P[nY][nM][nD][T[nH][nM][nS]] with
// whole numbers only: a month counts 2629746 seconds (the mean Gregorian month), a
// year twelve months, a day 86400 seconds; no normalisation is needed (PT90M is
// 5400). "P" and "PT" alone give 0. Weeks, fractions, signs, lower-case letters,
// blanks and the time part before the date part are refused.
//
// Throws Utility::FormatException for text outside that form, text longer than
// MaxDurationTextSize, and a duration whose seconds do not fit in 64 bits (which
// would otherwise wrap to a small interval). Callers that turn the result into
// nanoseconds check that range themselves.
Seconds JsonDurationToSeconds(const std::string& text);

} // namespace Duration
} // namespace Json
} // namespace Tavrin
