/*
 * Carries the application data of one connected pair through the STUN agent and keeps the path in
 * use while the application is silent. Reads and writes are forwarded under a fixed transport id,
 * and writes also stamp an atomic time. One timer compares that stamp with the interval, then
 * either waits out the rest or sends a Binding indication. The mutex covers the stopped flag and
 * the timer, so once shutdown, close or abort has stopped the keep-alive, no tick arms it again.
 * Components come from Create, which arms the first wait.
 */
#include "Net/Ice/IceConnectedMediaComponent.h"

#include "IO/Channels/ChannelTrace.h"
#include "IO/ManagedTimerFactory.h"
#include "IO/RuntimeClock.h"
#include "Net/Stun/StunMessage.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

const char* const KeepAliveTimeoutKey = "Tavrin.Library.Net.Ice.KeepAliveTimeout";
// Serves both as the value used when nothing is configured and as the lower limit.
const double DefaultKeepAliveSeconds = 15.0;

// The factory is built on first use and shared by the components that are given none of their own.
IO::IManagedTimerFactory& Timers()
{
    static IO::ManagedTimerFactory factory;
    return factory;
}

// Reverses time_since_epoch().count(), the form in which the last write is stored.
Chrono::steady_clock::time_point FromNanoseconds(std::int64_t nanoseconds)
{
    return Chrono::steady_clock::time_point(Chrono::steady_clock::duration(nanoseconds));
}

} // namespace

// For example, 5 gives 15000, 20.5 gives 20500, and 3000000 would give 3000000000 and is cut to
// 2147483647.
std::uint64_t IceConnectedMediaComponent::KeepAliveMilliseconds(double seconds)
{
    const double largest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // NaN needs its own test: it compares false with everything, so it would pass both limits and
    // reach the integer cast, which is undefined for it.
    if (std::isnan(seconds) || seconds < DefaultKeepAliveSeconds)
        return static_cast<std::uint64_t>(DefaultKeepAliveSeconds * 1000);
    const double milliseconds = seconds * 1000;
    // Compared as a double before the cast, so infinity and huge values end here as well.
    if (milliseconds >= largest)
        return static_cast<std::uint64_t>(largest);
    return static_cast<std::uint64_t>(milliseconds);
}

IceConnectedMediaComponentPtr IceConnectedMediaComponent::Create(
    const Stun::IStunClientPtr& stunAgent, const Stun::StunChannelApplicationDataPtr& applicationData)
{
    return Arm(boost::make_shared<IceConnectedMediaComponent>(stunAgent, applicationData));
}

IceConnectedMediaComponentPtr IceConnectedMediaComponent::Create(
    const Stun::IStunClientPtr& stunAgent, const Stun::StunChannelApplicationDataPtr& applicationData,
    IO::IManagedTimerFactory& timers)
{
    return Arm(boost::make_shared<IceConnectedMediaComponent>(stunAgent, applicationData, timers));
}

// Arming is separate from construction because the wait needs shared_from_this, which works only
// once a shared pointer owns the component.
IceConnectedMediaComponentPtr IceConnectedMediaComponent::Arm(const IceConnectedMediaComponentPtr& component)
{
    Threading::ScopedLock lock(component->m_mutex);
    component->ArmKeepAliveTimer(IO::RuntimeClock::Add(
        IO::RuntimeClock::now(), boost::chrono::milliseconds(component->m_keepAliveMilliseconds)));
    return component;
}

IceConnectedMediaComponent::IceConnectedMediaComponent(const Stun::IStunClientPtr& stunAgent,
                                                       const Stun::StunChannelApplicationDataPtr& applicationData)
    : IceConnectedMediaComponent(stunAgent, applicationData, Timers())
{
}

// The interval is read here once and stays fixed for the component's life.
IceConnectedMediaComponent::IceConnectedMediaComponent(const Stun::IStunClientPtr& stunAgent,
                                                       const Stun::StunChannelApplicationDataPtr& applicationData,
                                                       IO::IManagedTimerFactory& timers)
    : IMessageChannel(IO::Channels::ChannelTrace::MakePrefix("IceConnectedMediaComponent")),
      IStreamChannel(IO::Channels::ChannelTrace::MakePrefix("IceConnectedMediaComponent")),
      m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_stunAgent(stunAgent), m_applicationData(applicationData),
      m_transportId(applicationData->GetTransportId()),
      m_keepAliveMilliseconds(KeepAliveMilliseconds(
          Utility::ConfigurationManager::Instance()->InternalGet<double>(KeepAliveTimeoutKey, DefaultKeepAliveSeconds))),
      m_keepAliveTimer(timers.CreateTimer(stunAgent->GetIoService())), m_stopped(false),
      m_lastWrite(IO::RuntimeClock::now().time_since_epoch().count())
{
}

// A wait may still be pending if the component is dropped without a close. No lock is needed, as
// no other owner is left.
IceConnectedMediaComponent::~IceConnectedMediaComponent()
{
    IO::CancelTimerQuietly(*m_keepAliveTimer);
}

IO::io_service& IceConnectedMediaComponent::GetIOServiceImpl()
{
    return m_stunAgent->GetIoService();
}

int IceConnectedMediaComponent::GetLockLevelImpl()
{
    return m_stunAgent->GetLockLevel();
}

std::size_t IceConnectedMediaComponent::GetMaxMessageSizeImpl()
{
    return m_stunAgent->GetMaxMessageSize(m_transportId);
}

void IceConnectedMediaComponent::AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                                                      const IO::Channels::IOHandler& handler)
{
    m_stunAgent->AsyncReceiveDatagram(m_transportId, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                                      handler);
}

void IceConnectedMediaComponent::AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                                                       const IO::Channels::IOHandler& handler)
{
    // The stamp is taken when the write is issued, not when it completes.
    NoteWrite();
    m_stunAgent->AsyncSendDatagram(m_transportId, Utility::ConstBufferDescriptor(buffer.data(), buffer.size()),
                                   handler);
}

void IceConnectedMediaComponent::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                                   const IO::Channels::IOHandler& handler)
{
    m_stunAgent->AsyncReadSome(m_transportId, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), handler);
}

void IceConnectedMediaComponent::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                                    const IO::Channels::IOHandler& handler)
{
    NoteWrite();
    m_stunAgent->AsyncWriteSome(m_transportId, Utility::ConstBufferDescriptor(buffer.data(), buffer.size()), handler);
}

void IceConnectedMediaComponent::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    StopKeepAlive();
    // Without TCP there is no write side to shut down. The handler is posted with success instead
    // of being called here, so it never runs inside the caller's own call.
    if (m_transportId.GetProtocolType() == Stun::StunProtocolType::Tcp)
        m_stunAgent->AsyncShutdownWrite(m_transportId, handler);
    else
        boost::asio::post(m_stunAgent->GetIoService(), boost::bind(handler, boost::system::error_code()));
}

void IceConnectedMediaComponent::CloseImpl()
{
    StopKeepAlive();
    m_stunAgent->Close(m_transportId);
}

void IceConnectedMediaComponent::AbortImpl()
{
    StopKeepAlive();
    m_stunAgent->Abort(m_transportId);
}

void IceConnectedMediaComponent::NoteWrite()
{
    // Relaxed order is enough because the stamp stands alone: no other data is published through
    // it.
    m_lastWrite.store(IO::RuntimeClock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// Under the mutex.
void IceConnectedMediaComponent::ArmKeepAliveTimer(const Chrono::steady_clock::time_point& expiry)
{
    // The wait holds only a weak pointer, so a pending timer does not keep the component alive.
    m_keepAliveTimer->ExpiresAt(expiry);
    m_keepAliveTimer->AsyncWait(Utility::MakeWeakMethod(boost::weak_ptr<IceConnectedMediaComponent>(shared_from_this()),
                                                        &IceConnectedMediaComponent::OnKeepAliveTimer));
}

// With a 15 s interval armed at 0 and a last write at 10, the tick at 15 finds 25 due and waits
// until then. If nothing more is written, the tick at 25 sends and arms for 40.
void IceConnectedMediaComponent::OnKeepAliveTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
    const Chrono::steady_clock::duration interval = boost::chrono::milliseconds(m_keepAliveMilliseconds);
    const Chrono::steady_clock::time_point due =
        IO::RuntimeClock::Add(FromNanoseconds(m_lastWrite.load(std::memory_order_relaxed)), interval);
    {
        // The flag test and the new wait share one lock, so a stop cannot fall between them and
        // leave the timer armed.
        Threading::ScopedLock lock(m_mutex);
        if (m_stopped)
            return;
        if (now < due)
        {
            // Written since the timer was set: wait out the rest of the interval.
            ArmKeepAliveTimer(due);
            return;
        }
        // Counted from now and not from the due time, so a late tick is not followed by a
        // shortened interval.
        ArmKeepAliveTimer(IO::RuntimeClock::Add(now, interval));
    }
    m_lastWrite.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    // Sent after the mutex is released, so the STUN agent's work does not run under it.
    m_stunAgent->SendIndication(m_transportId,
                                Stun::CreateStunMessage(Stun::StunMessageClass::Indication, Stun::StunMessageMethod::Binding));
}

void IceConnectedMediaComponent::StopKeepAlive()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return;
    // Cancelling cannot recall a completion that is already queued without an error; the flag
    // makes such a tick return. It also makes a close after a shutdown harmless here.
    m_stopped = true;
    IO::CancelTimerQuietly(*m_keepAliveTimer);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
