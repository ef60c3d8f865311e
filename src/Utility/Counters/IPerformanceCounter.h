#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace PerformanceCounters {

// A named 64-bit event count, described for a reader that would publish it.
// Counters are shared by any number of threads: every update is one atomic
// read-modify-write and the descriptive fields never change. The current value
// comes back only as the result of an update; arithmetic wraps around at the
// limits of the signed 64-bit range.
class IPerformanceCounter : private boost::noncopyable
{
public:
    virtual ~IPerformanceCounter() = default;

    virtual const std::wstring& GetCategory() const = 0;
    virtual const std::wstring& GetName() const = 0;
    virtual const std::wstring& GetHelp() const = 0;
    // Stored and returned as given; the system itself never interprets it.
    virtual std::int32_t GetType() const = 0;

    // Each returns the value after the update.
    virtual std::int64_t Increment() = 0;
    virtual std::int64_t Decrement() = 0;
    virtual std::int64_t IncrementBy(std::int64_t n) = 0;

    virtual void SetRawValue(std::int64_t value) = 0;
};

} // namespace PerformanceCounters
} // namespace Tavrin
