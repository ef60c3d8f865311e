#pragma once

#include "Net/Stun/StunErrorCode.h"
#include "Utility/Lifetime/Singleton.h"

#include <map>
#include <string>

namespace Tavrin {
namespace PerformanceCounters {
class IPerformanceCounter;
}

namespace Net {
namespace Stun {

// The names, reason phrases and per-second counters of the error codes. Read-only
// after construction, so any thread may use it without a lock.
class StunErrorCodeHelper
    : public Utility::Singleton<StunErrorCodeHelper, Utility::CreationPolicyNew<StunErrorCodeHelper>,
                                Utility::LifetimePolicyAtExit<StunErrorCodeHelper>>
{
public:
    // The phrase written into ERROR-CODE; empty for a code outside the table.
    std::string GetReasonPhrase(StunErrorCode code) const;
    // One more on the code's counter, when it has one.
    void CountErrorCode(StunErrorCode code) const;
    // The code's counter, or null.
    PerformanceCounters::IPerformanceCounter* GetCounter(StunErrorCode code) const;

private:
    friend struct Utility::CreationPolicyNew<StunErrorCodeHelper>;
    StunErrorCodeHelper();

    struct Entry
    {
        std::string member;
        std::string reasonPhrase;
        PerformanceCounters::IPerformanceCounter* counter;
    };
    std::map<StunErrorCode, Entry> m_entries;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
