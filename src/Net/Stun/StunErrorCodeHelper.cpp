/*
 * Gives the error codes their performance counters and answers lookups of phrase and counter by
 * code. Counters are made once from the table rows that name one; the helper's constructor then
 * joins each row with its counter in a map, which the public methods search. The map holds plain
 * pointers, so the counters must exist before the helper is first created and must outlive its
 * use.
 */
#include "Net/Stun/StunErrorCodeHelper.h"

#include "Utility/Counters/PerformanceCounter.h"

#include <memory>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

// The counters live for the whole run: made before main, gone at exit.
struct ErrorCounters
{
    ErrorCounters()
    {
        for (const StunErrorCodeRow* row = StunErrorCodeRowsBegin(); row != StunErrorCodeRowsEnd(); ++row)
        {
            if (row->counterName == nullptr)
                continue;
            // Both vectors grow together, so index i means the same code in each; Find relies on
            // that.
            codes.push_back(row->code);
            // The texts are ASCII, so widening byte by byte is exact.
            const std::string name(row->counterName);
            const std::string help(row->counterHelp);
            counters.push_back(std::make_unique<PerformanceCounters::PerformanceCounter>(
                L"Tavrin.Net.Stun", std::wstring(name.begin(), name.end()), std::wstring(help.begin(), help.end()), 2));
        }
    }

    PerformanceCounters::IPerformanceCounter* Find(StunErrorCode code) const
    {
        for (std::size_t i = 0; i < codes.size(); ++i)
        {
            if (codes[i] == code)
                return counters[i].get();
        }
        // Null for codes without a counter, such as Forbidden; the map keeps that null.
        return nullptr;
    }

    std::vector<StunErrorCode> codes;
    std::vector<std::unique_ptr<PerformanceCounters::PerformanceCounter>> counters;
};

const ErrorCounters Counters;

} // namespace

StunErrorCodeHelper::StunErrorCodeHelper()
{
    for (const StunErrorCodeRow* row = StunErrorCodeRowsBegin(); row != StunErrorCodeRowsEnd(); ++row)
        m_entries[row->code] = Entry{row->member, row->reasonPhrase, Counters.Find(row->code)};
}

std::string StunErrorCodeHelper::GetReasonPhrase(StunErrorCode code) const
{
    const auto found = m_entries.find(code);
    // An unknown code gives an empty string rather than an exception.
    return found != m_entries.end() ? found->second.reasonPhrase : std::string();
}

void StunErrorCodeHelper::CountErrorCode(StunErrorCode code) const
{
    // Null covers both a code outside the table and a row without a counter, and then nothing is
    // counted.
    if (PerformanceCounters::IPerformanceCounter* counter = GetCounter(code))
        counter->Increment();
}

PerformanceCounters::IPerformanceCounter* StunErrorCodeHelper::GetCounter(StunErrorCode code) const
{
    const auto found = m_entries.find(code);
    return found != m_entries.end() ? found->second.counter : nullptr;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
