#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The half-open range [begin, end) of stream sequence numbers. Sequence numbers are
// 64 bits wide and never wrap, so plain comparisons order them. Made with no check:
// a range whose end is below its begin is the caller's mistake.
struct SequenceNumberRange
{
    SequenceNumberRange() : begin(0), end(0) {}
    SequenceNumberRange(std::uint64_t begin, std::uint64_t end) : begin(begin), end(end) {}

    std::uint64_t GetLength() const { return end - begin; }
    bool IsEmpty() const { return begin == end; }

    std::uint64_t begin;
    std::uint64_t end;
};

inline bool operator==(const SequenceNumberRange& a, const SequenceNumberRange& b)
{
    return a.begin == b.begin && a.end == b.end;
}

inline bool operator!=(const SequenceNumberRange& a, const SequenceNumberRange& b)
{
    return !(a == b);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
