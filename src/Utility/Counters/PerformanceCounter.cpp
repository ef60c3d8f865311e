/*
 * Keeps a counter's descriptive strings and its atomic value together in one heap record that
 * lives as long as the counter. The three adding operations go through AddAndFetch, while
 * SetRawValue replaces the value outright.
 */
#include "Utility/Counters/PerformanceCounter.h"

#include <atomic>

namespace Tavrin {
namespace PerformanceCounters {

struct PerformanceCounter::Record
{
    Record(const std::wstring& category, const std::wstring& name, const std::wstring& help, std::int32_t type)
        : category(category), name(name), help(help), type(type)
    {
    }

    const std::wstring category;
    const std::wstring name;
    const std::wstring help;
    const std::int32_t type;
    // Kept unsigned so that wrapping at the limits is defined; read back as signed
    // (two's complement, as the interface promises).
    std::atomic<std::uint64_t> value{0};
};

namespace {

// fetch_add returns the value before the addition, so the addend is added again to get this call's
// own result; a separate load could pick up another thread's update. With n = -1 the addend is
// 2^64 - 1, and 5 wraps round to 4.
std::int64_t AddAndFetch(std::atomic<std::uint64_t>& value, std::int64_t n)
{
    const std::uint64_t addend = static_cast<std::uint64_t>(n);
    return static_cast<std::int64_t>(value.fetch_add(addend, std::memory_order_seq_cst) + addend);
}

} // namespace

PerformanceCounter::PerformanceCounter(const std::wstring& category, const std::wstring& name,
                                       const std::wstring& help, std::int32_t type)
    : m_record(new Record(category, name, help, type))
{
}

// Defined here because unique_ptr needs the complete Record to delete it, and the header only
// declares that type.
PerformanceCounter::~PerformanceCounter() = default;

const std::wstring& PerformanceCounter::GetCategory() const { return m_record->category; }
const std::wstring& PerformanceCounter::GetName() const { return m_record->name; }
const std::wstring& PerformanceCounter::GetHelp() const { return m_record->help; }
std::int32_t PerformanceCounter::GetType() const { return m_record->type; }

std::int64_t PerformanceCounter::Increment() { return AddAndFetch(m_record->value, 1); }
std::int64_t PerformanceCounter::Decrement() { return AddAndFetch(m_record->value, -1); }
std::int64_t PerformanceCounter::IncrementBy(std::int64_t n) { return AddAndFetch(m_record->value, n); }

void PerformanceCounter::SetRawValue(std::int64_t value)
{
    m_record->value.exchange(static_cast<std::uint64_t>(value), std::memory_order_seq_cst);
}

} // namespace PerformanceCounters
} // namespace Tavrin
