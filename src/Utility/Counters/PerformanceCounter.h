#pragma once

#include "Utility/Counters/IPerformanceCounter.h"

#include <memory>

namespace Tavrin {
namespace PerformanceCounters {

// The one implementation of IPerformanceCounter: lock-free and allocation-free on
// every update, so that it can sit on a data path.
class PerformanceCounter : public IPerformanceCounter
{
public:
    // The value starts at 0.
    PerformanceCounter(const std::wstring& category, const std::wstring& name, const std::wstring& help,
                       std::int32_t type);
    ~PerformanceCounter() override;

    const std::wstring& GetCategory() const override;
    const std::wstring& GetName() const override;
    const std::wstring& GetHelp() const override;
    std::int32_t GetType() const override;

    std::int64_t Increment() override;
    std::int64_t Decrement() override;
    std::int64_t IncrementBy(std::int64_t n) override;
    void SetRawValue(std::int64_t value) override;

private:
    struct Record;
    const std::unique_ptr<Record> m_record;
};

} // namespace PerformanceCounters
} // namespace Tavrin
