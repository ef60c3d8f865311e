/*
 * Decouples those who report endpoint events from those who listen. A Notify call copies its
 * arguments into a work item and returns; the item later fires the signal from the queue, so
 * events arrive one at a time in the order they were queued. Subscribe calls bypass the queue and
 * connect to the signal directly.
 */
#include "Endpoint/Events/EndpointEventMediator.h"

#include "IO/IOServiceSingleton.h"
#include "IO/UserIOWorkItemQueue.h"

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

namespace Tavrin {
namespace Endpoint {

struct EndpointEventMediator::Signals
{
    typedef boost::signals2::signal<ConnectedSignature> Connected;
    typedef boost::signals2::signal<DisconnectedSignature> Disconnected;
    typedef boost::signals2::signal<ConnectFailedSignature> ConnectFailed;
    typedef boost::signals2::signal<TextPairSignature> TextPair;
    typedef boost::signals2::signal<TextSignature> Text;

    // Each signal has its own shared pointer, so that a queued item can hold just the one it fires
    // and needs neither the mediator nor this struct.
    boost::shared_ptr<Connected> connected = boost::make_shared<Connected>();
    boost::shared_ptr<Disconnected> disconnected = boost::make_shared<Disconnected>();
    boost::shared_ptr<ConnectFailed> connectFailed = boost::make_shared<ConnectFailed>();
    boost::shared_ptr<TextPair> textPair = boost::make_shared<TextPair>();
    boost::shared_ptr<Text> text = boost::make_shared<Text>();
};

namespace {

// Ties a subscription to the life of the tracked objects. Once one of them has expired, the slot
// is no longer called and its connection is dropped; during a call they are locked and cannot be
// destroyed. With an empty tracked list the connection lasts as long as the signal, so the
// function must then not refer to anything shorter-lived.
template <typename Signal, typename Signature>
void Connect(Signal& signal, const EndpointEventSlot<Signature>& slot)
{
    typename Signal::slot_type connected(slot.function);
    for (const boost::weak_ptr<void>& tracked : slot.tracked)
        connected.track(tracked);
    signal.connect(connected);
}

} // namespace

EndpointEventMediator::EndpointEventMediator() : EndpointEventMediator(IO::IOServiceSingleton::Instance()->GetIOService())
{
}

EndpointEventMediator::EndpointEventMediator(IO::io_service& service)
    : m_queue(IO::UserIOWorkItemQueue::Create(service))
    , m_signals(boost::make_shared<Signals>())
{
}

EndpointEventMediator::~EndpointEventMediator() = default;

void EndpointEventMediator::NotifyConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri)
{
    const boost::shared_ptr<Signals::Connected> signal = m_signals->connected;
    // The capture must be by value, since the references end with this call. Listeners are looked
    // up when the item runs: one that subscribes after this call but before then still gets the
    // event.
    m_queue->Enqueue([signal, ours, uri]() { (*signal)(ours, uri); });
}

void EndpointEventMediator::NotifyDisconnected()
{
    const boost::shared_ptr<Signals::Disconnected> signal = m_signals->disconnected;
    m_queue->Enqueue([signal]() { (*signal)(); });
}

void EndpointEventMediator::NotifyConnectFailed()
{
    const boost::shared_ptr<Signals::ConnectFailed> signal = m_signals->connectFailed;
    m_queue->Enqueue([signal]() { (*signal)(); });
}

void EndpointEventMediator::NotifyTextPairEvent(const std::string& text, const std::wstring& wideText)
{
    const boost::shared_ptr<Signals::TextPair> signal = m_signals->textPair;
    // Both texts are copied, so the caller may change or free its strings as soon as this returns.
    m_queue->Enqueue([signal, text, wideText]() { (*signal)(text, wideText); });
}

void EndpointEventMediator::NotifyTextEvent(const std::string& text)
{
    const boost::shared_ptr<Signals::Text> signal = m_signals->text;
    m_queue->Enqueue([signal, text]() { (*signal)(text); });
}

void EndpointEventMediator::SubscribeConnected(const EndpointEventSlot<ConnectedSignature>& slot)
{
    // Takes effect at once on the calling thread, even while the queue is firing, because signals2
    // signals do their own locking. Events fired earlier are not repeated for a new subscriber.
    Connect(*m_signals->connected, slot);
}

void EndpointEventMediator::SubscribeDisconnected(const EndpointEventSlot<DisconnectedSignature>& slot)
{
    Connect(*m_signals->disconnected, slot);
}

void EndpointEventMediator::SubscribeConnectFailed(const EndpointEventSlot<ConnectFailedSignature>& slot)
{
    Connect(*m_signals->connectFailed, slot);
}

void EndpointEventMediator::SubscribeTextPairEvent(const EndpointEventSlot<TextPairSignature>& slot)
{
    Connect(*m_signals->textPair, slot);
}

void EndpointEventMediator::SubscribeTextEvent(const EndpointEventSlot<TextSignature>& slot)
{
    Connect(*m_signals->text, slot);
}

} // namespace Endpoint
} // namespace Tavrin
