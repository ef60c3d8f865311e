/*
 * Declares the pair on which connectivity checks run and whose outcome leads to nomination. The
 * two candidates and the transport id are fixed at construction, while priority, foundation, state
 * and flags change through the setters. State and flags are separate: SetSucceeded does not make
 * IsValid true, SetValid does. Nothing here locks, and even the const ToString writes its cache,
 * so calls on one pair must not overlap between threads.
 */
#pragma once

#include "Net/Ice/IIceCandidatePair.h"

#include <boost/enable_shared_from_this.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// Owned through a shared pointer only: GetValidPair without a stored valid pair and
// StartCheck hand out the pair itself and throw boost::bad_weak_ptr otherwise.
class IceCandidatePair : public IIceCandidatePair, public boost::enable_shared_from_this<IceCandidatePair>
{
public:
    IceCandidatePair(const IIceLocalCandidatePtr& localCandidate, const IIceCandidatePtr& remoteCandidate,
                     std::uint32_t localPriority, IceAgentRole role);

    // (min << 32) + 2 × max + (1 when the controlling side's priority is the
    // larger), with the controlling side's priority being the local one for a
    // Controlling role and the remote one for any other value.
    static std::uint64_t ComputePriority(std::uint32_t localPriority, std::uint32_t remotePriority,
                                         IceAgentRole role);

    std::int32_t GetStreamId() const override;
    std::int32_t GetComponentId() const override;
    const Utility::Utf8String& GetFoundation() const override { return m_foundation; }
    IceCandidatePairState GetState() const override { return m_state; }
    Stun::StunAddressFamily GetAddressFamily() const override;
    Stun::StunProtocolType GetTransport() const override;
    const IIceLocalCandidatePtr& GetLocalCandidate() const override { return m_localCandidate; }
    const IIceCandidatePtr& GetRemoteCandidate() const override { return m_remoteCandidate; }
    std::uint64_t GetPriority() const override { return m_priority; }
    // The id as paired, which for a TCP end may still hold port 9; GetMappedTransportId gives the
    // live one.
    const Stun::StunTransportId& GetTransportId() const override { return m_transportId; }
    void Update(IceAgentRole role) override;
    void SetRole(IceAgentRole role) override;
    bool IsValid() const override { return m_valid; }
    bool IsUseCandidate() const override { return m_useCandidate; }
    bool IsNominated() const override { return m_nominated; }
    bool IsCheckReceived() const override { return m_checkReceived; }
    IIceCandidatePairPtr GetValidPair() const override;
    Chrono::steady_clock::time_point GetCheckStartTime() const override { return m_checkStartTime; }
    Stun::StunTransportId GetMappedTransportId(const IIceTransportManagerPtr& transportManager) const override;

    void Thaw() override;
    Chrono::steady_clock::time_point StartCheck(const IceCheckContextPtr& context) override;
    void SetInProgress(const IceCheckContextPtr& context) override;
    void Retry(const IceCheckContextPtr& context) override;
    void Reschedule() override;
    void SetSucceeded(const IIceCandidatePairPtr& validPair) override;
    void Unsucceed() override;
    void SetFailed() override;
    void Unfail() override;
    void SetRemoved() override;
    void Unremove() override;
    // This flag and the next two are only raised here. SetFailed and SetRemoved lower all three,
    // Unsucceed only the nomination.
    void SetValid() override { m_valid = true; }
    void SetUseCandidate() override { m_useCandidate = true; }
    void SetNominated() override { m_nominated = true; }
    void SetCheckReceived() override;
    bool IsCurrentCheck(const IIceCheckPtr& check) const override;
    Chrono::steady_clock::time_point GetCheckDeadline(Chrono::steady_clock::duration interval) const override;
    const Utility::Utf8String& ToString() const override;

    // The checks recorded on the pair, oldest first.
    const std::vector<IIceCheckPtr>& GetChecks() const { return m_checks; }
    // Retry calls since the latest StartCheck.
    std::int32_t GetRetries() const { return m_retries; }

private:
    void ComputePriority(IceAgentRole role);

    const IIceLocalCandidatePtr m_localCandidate;
    const IIceCandidatePtr m_remoteCandidate;
    const Stun::StunTransportId m_transportId;
    // The local foundation followed by the remote one; a change in either candidate shows only
    // after Update.
    Utility::Utf8String m_foundation;
    // May be higher than the local candidate's own priority, because Update never lowers it.
    std::uint32_t m_localPriority;
    std::uint64_t m_priority;
    IceCandidatePairState m_state;
    // Null while no check is current; Retry dereferences it without a test.
    IIceCheckPtr m_currentCheck;
    // Grows by one with each StartCheck and keeps earlier checks alive until SetRemoved.
    std::vector<IIceCheckPtr> m_checks;
    // Reset by StartCheck and not by Reschedule, so it still shows the old count while the pair
    // waits.
    std::int32_t m_retries;
    bool m_valid;
    bool m_useCandidate;
    bool m_nominated;
    // Never cleared once set, not even by failure or removal.
    bool m_checkReceived;
    // Holds the clock's epoch until the first StartCheck, so deadlines mean nothing before that.
    Chrono::steady_clock::time_point m_checkStartTime;
    // Empty both before a success and when the pair validated itself; it never points to this
    // pair.
    IIceCandidatePairPtr m_validPair;
    // Empty means out of date. ToString returns a reference to it, so the text a caller holds
    // changes once the priority is recomputed.
    mutable Utility::Utf8String m_text;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
