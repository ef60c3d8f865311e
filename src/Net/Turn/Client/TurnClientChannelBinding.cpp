#include "Net/Turn/Client/TurnClientChannelBinding.h"

#include "IO/ManagedTimerFactory.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

} // namespace

TurnClientChannelBindingPtr TurnClientChannelBinding::Create(const Stun::IStunClientPtr& stunClient,
                                                             const Stun::StunTransportId& transportId,
                                                             const Stun::StunEndPoint& peer, std::uint16_t number,
                                                             const LapseHandler& onLapse)
{
    const TurnClientChannelBindingPtr binding =
        boost::make_shared<TurnClientChannelBinding>(stunClient, transportId, peer, number, onLapse);
    {
        Threading::ScopedLock lock(binding->m_mutex);
        binding->Arm();
    }
    return binding;
}

TurnClientChannelBinding::TurnClientChannelBinding(const Stun::IStunClientPtr& stunClient,
                                                   const Stun::StunTransportId& transportId,
                                                   const Stun::StunEndPoint& peer, std::uint16_t number,
                                                   const LapseHandler& onLapse)
    : m_stunClient(stunClient)
    , m_transportId(transportId)
    , m_peer(peer)
    , m_number(number)
    , m_onLapse(onLapse)
    , m_refreshTimer(IO::ManagedTimerFactory().CreateTimer(stunClient->GetIoService()))
    , m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(3500))
{
}

TurnClientChannelBinding::~TurnClientChannelBinding() = default;

Stun::IStunMessagePtr TurnClientChannelBinding::MakeChannelBindRequest(const Stun::StunEndPoint& peer,
                                                                       std::uint16_t number)
{
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::ChannelBind);
    StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
    address.SetIPEndPoint(peer.ToIPEndPoint());
    request->AddAttribute(address);
    StunAttributeSerializerChannelNumber& channel = *StunAttributeSerializerChannelNumber::Instance();
    channel.SetChannelNumber(number);
    request->AddAttribute(channel);
    return request;
}

void TurnClientChannelBinding::Arm()
{
    m_deadline.Granted(IO::RuntimeClock::now(), boost::chrono::seconds(RefreshSeconds),
                       boost::chrono::seconds(LifetimeSeconds));
    m_refreshTimer->ExpiresAt(m_deadline.RefreshAt());
    m_refreshTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientChannelBinding::OnRefreshTimer));
}

void TurnClientChannelBinding::OnRefreshTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_lapsed)
            return;
        switch (m_deadline.OnTimer(IO::RuntimeClock::now()))
        {
        case TurnRefreshDeadline::Step::Wait:
            return;
        case TurnRefreshDeadline::Step::Send:
            m_refreshTimer->ExpiresAt(m_deadline.ExpiresAt());
            m_refreshTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientChannelBinding::OnRefreshTimer));
            return SendRefresh();
        case TurnRefreshDeadline::Step::Retry: // not an outcome of a timer
            return;
        case TurnRefreshDeadline::Step::Lapse:
            // No answer within the channel's lifetime: the server has unbound it.
            LapseLocked(make_error_code(Stun::StunFailureCode::TimedOut));
            break;
        }
    }
    if (m_onLapse)
        m_onLapse(m_peer, m_number);
}

void TurnClientChannelBinding::SendRefresh()
{
    const boost::weak_ptr<TurnClientChannelBinding> weakThis = shared_from_this();
    m_stunClient->SendRequest(m_transportId, MakeChannelBindRequest(m_peer, m_number),
                              [weakThis](const Stun::StunRequestResult& result) {
                                  if (const TurnClientChannelBindingPtr self = weakThis.lock())
                                      self->OnRefreshResponse(result);
                              });
}

void TurnClientChannelBinding::OnRefreshResponse(const Stun::StunRequestResult& result)
{
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_lapsed || !m_deadline.IsInFlight())
            return;
        if (result.kind == Stun::StunRequestResultKind::Success)
            return Arm();
        if (result.kind == Stun::StunRequestResultKind::Failure)
            switch (m_deadline.OnFailure(IO::RuntimeClock::now(), result.failureCode))
            {
            case TurnRefreshDeadline::Step::Send:
                return SendRefresh();
            case TurnRefreshDeadline::Step::Retry:
                m_refreshTimer->ExpiresAt(m_deadline.RefreshAt());
                m_refreshTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientChannelBinding::OnRefreshTimer));
                return;
            case TurnRefreshDeadline::Step::Wait:
            case TurnRefreshDeadline::Step::Lapse:
                break;
            }
        LapseLocked(result.ToErrorCode());
    }
    if (m_onLapse)
        m_onLapse(m_peer, m_number);
}

void TurnClientChannelBinding::LapseLocked(const boost::system::error_code& why)
{
    m_lapsed = true;
    m_deadline.Stop();
    m_refreshTimer->Cancel();
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(why, m_transportId.text + " TURN channel " + std::to_string(m_number) + " to " + m_peer.ToString() +
                     " lapsed");
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
