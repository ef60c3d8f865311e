#pragma once

#include "IO/IManagedTimer.h"
#include "Net/Ice/IIceCheckList.h"
#include "Net/Ice/IceCheckContext.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <deque>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// A check list over the pairs of one stream (at least one). The counters follow
// every state change, which therefore goes through the list: the old state is
// counted out before the pair's transition and the new one in after it.
class IceCheckList : public IIceCheckList, public boost::enable_shared_from_this<IceCheckList>
{
public:
    // RFC 5245 section 5.7.3's default limit on the pairs of a check list.
    static constexpr std::size_t MaxPairs = 100;
    // The shortest step between retransmissions of a check.
    static const Chrono::steady_clock::duration MinimumRetransmitBase;

    IceCheckList(const IceCheckContextPtr& context, const std::vector<IIceCandidatePairPtr>& pairs,
                 const Utility::Utf8String& logPrefix);
    ~IceCheckList() override;

    void Stop() override;
    int GetComponentCount() const override { return m_componentCount; }
    IceCheckListState GetState() const override { return m_state; }
    bool IsFrozen() const override;
    bool IsActive() const override;
    bool AreChecksFinished() const override;
    void SetRole(IceAgentRole role) override;
    void SortPairs() override;
    void StartChecks() override;
    void UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs) override;
    bool HasPair(const IIceCandidatePairPtr& pair) const override;
    bool AddPair(const IIceCandidatePairPtr& pair) override;
    std::size_t GetPairCount() const override { return m_pairs.size(); }
    bool SendNextCheck() override;
    void TriggerCheck(const IIceCandidatePairPtr& pair) override;
    bool OnCheckSucceeded(const IIceCheckPtr& check, const IIceCandidatePairPtr& validPair,
                          bool markSucceeded) override;
    bool OnCheckFailed(const IIceCheckPtr& check) override;
    void RemovePendingPairs(int componentId) override;
    bool HasPendingPair(int componentId, std::uint64_t priority,
                        const Chrono::steady_clock::duration& maxCheckAge) const override;
    void SetCompleted() override { m_state = IceCheckListState::Completed; }
    void SetFailed() override { m_state = IceCheckListState::Failed; }

    // The list's pairs in their order, for tests and logs.
    const std::vector<IIceCandidatePairPtr>& GetPairs() const { return m_pairs; }

private:
    enum class CheckKind
    {
        Ordinary,
        Triggered,
    };

    int& CounterOf(const IIceCandidatePair& pair);
    template <typename Transition>
    void Move(const IIceCandidatePairPtr& pair, Transition transition);
    void Thaw(const IIceCandidatePairPtr& pair);
    bool StartPair(const IIceCandidatePairPtr& pair, CheckKind kind);
    bool SendTriggeredCheck();
    bool SendWaitingCheck();
    bool SendFrozenCheck();
    bool Retransmit();
    void OnRetransmitTimer(const boost::system::error_code& error);
    bool IsRetransmitTimerPending(const Chrono::steady_clock::time_point& now) const;
    void Log(const char* word, const IIceCandidatePair& pair) const;

    mutable Utility::HierarchicalMutex m_mutex;
    const IceCheckContextPtr m_context;
    const Utility::Utf8String m_logPrefix;
    const bool m_peerToPeerDisabled;
    std::vector<IIceCandidatePairPtr> m_pairs;
    std::deque<IIceCandidatePairPtr> m_triggeredQueue;
    const IO::IManagedTimerPtr m_retransmitTimer;
    int m_componentCount;
    int m_frozenCount;
    int m_waitingCount;
    int m_inProgressUdpCount;
    int m_inProgressTcpCount;
    int m_succeededCount;
    int m_failedCount;
    int m_removedCount;
    bool m_retransmitBaseKnown;
    Chrono::steady_clock::duration m_retransmitBase;
    // Guarded by the mutex. The gate closes until the deadline it waits for: a
    // tick at or after that deadline finds it open, whether or not the timer's
    // completion has run yet.
    bool m_retransmitTimerPending;
    Chrono::steady_clock::time_point m_retransmitTimerDeadline;
    IceCheckListState m_state;
    bool m_started;
    bool m_fullLogged;
};

typedef boost::shared_ptr<IceCheckList> IceCheckListPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
